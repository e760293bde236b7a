#include "workflow/text_replacement_service.hpp"

#include "platform/clipboard/qt_clipboard.hpp"
#include "platform/log/system_log.hpp"
#include "platform/x11/synthetic_keys.hpp"
#include "platform/x11/x11_connection.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <X11/keysym.h>

namespace tarnovel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds restorePoll{10};

}  // namespace

TextReplacementService::TextReplacementService()
    : TextReplacementService(platform::QtClipboard::general(), platform::X11Connection::shared()) {}

TextReplacementService::TextReplacementService(platform::Clipboard& clipboard, platform::X11Connection* connection)
    : clipboard_(&clipboard), connection_(connection) {}

void TextReplacementService::replace(const QString& with, std::optional<PasteboardSnapshot::Snapshot> restoreSnapshot) const {
    PasteboardSnapshot::Snapshot saved =
        restoreSnapshot ? std::move(*restoreSnapshot) : PasteboardSnapshot::snapshot(*clipboard_);
    clipboard_->clear();
    clipboard_->setText(with);
    simulatePasteShortcut();

    // Polled from the event loop, which also answers the application's request for the text.
    // Nothing cancels it; it keeps the clipboard and the saved contents until it has run.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(restorePoll);
    const auto posted = Clock::now();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clipboard = clipboard_, saved = std::move(saved), posted] {
        const auto elapsed = Clock::now() - posted;
        if (elapsed < restoreDelay) return;
        const bool fetched = clipboard->fetchedSinceWrite();
        if (!fetched && elapsed < restoreCap) return;
        if (!fetched) SystemLog::write("[Tarnovel] the pasted text was not fetched within %lld ms", static_cast<long long>(restoreCap.count()));
        PasteboardSnapshot::restore(saved, *clipboard);
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
}

void TextReplacementService::simulatePasteShortcut() const {
    const auto paste = platform::KeyCombination::of(XK_v, {platform::KeyModifier::control});
    if (const auto error = platform::SyntheticKeys(connection_).post(paste))
        SystemLog::write("[Tarnovel] cannot press Ctrl+V: %s", platform::describe(*error));
}

}  // namespace tarnovel
