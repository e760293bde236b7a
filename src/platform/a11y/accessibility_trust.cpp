/*
 * Decides whether the session lets this process read other applications' selections and send them
 * keys. facts gathers the environment, the shared X11 connection and the accessibility bus's
 * IsEnabled property over D-Bus. trustObstacle names the first thing in the way, in a fixed order.
 * isTrusted logs that reason only when it changes, and prompt tries to switch the bus and the
 * toolkit setting on before checking again.
 */
#include "platform/a11y/accessibility_trust.hpp"

#include "platform/a11y/toolkit_accessibility_setting.hpp"
#include "platform/log/system_log.hpp"
#include "platform/x11/x11_connection.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

#include <cstdlib>

namespace tarnovel::platform {
namespace {

// Each bus call blocks the main thread for at most this long, which keeps the once-a-second poll
// cheap when nothing answers.
constexpr int busTimeoutMs = 250;
const char* const busService = "org.a11y.Bus";
const char* const busPath = "/org/a11y/bus";
const char* const statusInterface = "org.a11y.Status";
const char* const propertiesInterface = "org.freedesktop.DBus.Properties";

std::optional<bool> readBusEnabled() {
    QDBusMessage call = QDBusMessage::createMethodCall(busService, busPath, propertiesInterface, "Get");
    call << QString(statusInterface) << QString("IsEnabled");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, busTimeoutMs);
    // An error reply or a timeout means no bus answered, which trustObstacle reports as noBus.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    // A value of any other type counts as no answer, not as switched off.
    if (value.typeId() != QMetaType::Bool) return std::nullopt;
    return value.toBool();
}

bool writeBusEnabled() {
    QDBusMessage call = QDBusMessage::createMethodCall(busService, busPath, propertiesInterface, "Set");
    call << QString(statusInterface) << QString("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, busTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    SystemLog::write("[Tarnovel] cannot switch the accessibility bus on: %s", qPrintable(reply.errorMessage()));
    return false;
}

}  // namespace

const char* describe(TrustObstacle obstacle) {
    switch (obstacle) {
        case TrustObstacle::wayland: return "the session is Wayland";
        case TrustObstacle::noDisplay: return "no X display";
        case TrustObstacle::noXTest: return "the X server has no XTest extension";
        case TrustObstacle::noBus: return "no accessibility bus answers";
        case TrustObstacle::busDisabled: return "the accessibility bus is switched off";
    }
    return "unknown";
}

std::optional<TrustObstacle> trustObstacle(const TrustFacts& facts) {
    // The order of these checks decides which obstacle is reported: a Wayland session is named
    // even when a display and the bus are there too.
    if (facts.sessionType == "wayland" || facts.waylandDisplay) return TrustObstacle::wayland;
    if (!facts.display) return TrustObstacle::noDisplay;
    if (!facts.xtest) return TrustObstacle::noXTest;
    if (!facts.busEnabled) return TrustObstacle::noBus;
    if (!*facts.busEnabled) return TrustObstacle::busDisabled;
    return std::nullopt;
}

TrustFacts AccessibilityTrust::facts() {
    TrustFacts facts;
    if (const char* type = std::getenv("XDG_SESSION_TYPE")) facts.sessionType = type;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // An empty WAYLAND_DISPLAY counts as unset.
    facts.waylandDisplay = wayland != nullptr && *wayland != '\0';
    X11Connection* connection = X11Connection::shared();
    facts.display = connection != nullptr;
    facts.xtest = connection != nullptr && connection->hasXTest();
    facts.busEnabled = readBusEnabled();
    return facts;
}

bool AccessibilityTrust::isTrusted() {
    // Polled every second: the reason is logged when it changes, not at every poll.
    static std::optional<TrustObstacle> logged;
    static bool trustedBefore = false;
    const auto obstacle = trustObstacle(facts());
    // Logs when an obstacle follows a trusted poll, or when it differs from the last one. For
    // example, polls giving noBus, noBus, busDisabled log twice.
    if (obstacle && (trustedBefore || logged != obstacle))
        SystemLog::write("[Tarnovel] accessibility not available: %s", describe(*obstacle));
    logged = obstacle;
    trustedBefore = !obstacle;
    return !obstacle;
}

bool AccessibilityTrust::prompt() {
    const auto obstacle = trustObstacle(facts());
    // Only the bus obstacles can be lifted from here. The toolkit setting is enabled even when
    // writing the bus property fails.
    if (obstacle == TrustObstacle::busDisabled || obstacle == TrustObstacle::noBus) {
        if (writeBusEnabled()) SystemLog::write("[Tarnovel] switched the accessibility bus on");
        enableToolkitAccessibility();
    }
    return isTrusted();
}

}  // namespace tarnovel::platform
