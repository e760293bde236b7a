/*
 * Implements the one-copy-per-display guard. An exclusive flock on a lock file decides which start
 * is first, and the session bus carries a later start's request to that first copy. Both the lock
 * path and the bus name come from $DISPLAY through `sessionName`, so each display gets its own
 * file and name. The destructor withdraws from the bus only when `listen` succeeded, and closing
 * the descriptor releases the lock.
 */
#include "shell/single_instance.hpp"

#include "platform/log/system_log.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tarnovel {

namespace {

// An unset DISPLAY is treated like an empty one, which gives an empty session name and the plain
// file and bus names.
std::string currentSession() {
    const char* display = std::getenv("DISPLAY");
    return SingleInstance::sessionName(display != nullptr ? display : "");
}

}  // namespace

std::string SingleInstance::sessionName(std::string_view display) {
    if (display.empty()) return {};
    std::string_view host;
    std::string_view number = display;
    // The last colon separates host from number; without a colon the whole string counts as the
    // number.
    if (const auto colon = display.rfind(':'); colon != std::string_view::npos) {
        host = display.substr(0, colon);
        number = display.substr(colon + 1);
    }
    // The local socket is the same server whichever way it is written.
    if (host == "unix") host = {};
    // This drops the screen part, so "10.0" becomes "10"; with no dot, `find` returns npos and the
    // number stays whole.
    number = number.substr(0, number.find('.'));
    std::string name = host.empty() ? std::string(number) : std::string(host) + "_" + std::string(number);
    // Any character that is not an ASCII letter or digit becomes '_'. For example, "my-host.lan:0"
    // gives "my-host.lan_0", which becomes "my_host_lan_0".
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain) c = '_';
    }
    return name;
}

std::filesystem::path SingleInstance::defaultLockPath() {
    const std::string session = currentSession();
    // For example, ":0" gives the session "0", so the file is "Tarnovel-display-0.lock".
    const std::string file = session.empty() ? "Tarnovel.lock" : "Tarnovel-display-" + session + ".lock";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') return std::filesystem::path(runtime) / file;
    // The user id prefix keeps users apart in the shared temporary folder; uid 1000 gets
    // "1000-Tarnovel-display-0.lock".
    return std::filesystem::temp_directory_path() / (std::to_string(::getuid()) + "-" + file);
}

QString SingleInstance::defaultBusName() {
    const std::string session = currentSession();
    if (session.empty()) return QString::fromLatin1(kBusName);
    // D-Bus name elements may not begin with a digit, so the session "0" is prefixed:
    // "com.tarnovel.Tarnovel.display_0".
    return QString::fromLatin1(kBusName) + QStringLiteral(".display_") + QString::fromStdString(session);
}

SingleInstance::SingleInstance(std::filesystem::path lockPath, QString busName, QObject* parent)
    : QObject(parent), lockPath_(std::move(lockPath)), busName_(std::move(busName)) {}

SingleInstance::~SingleInstance() {
    if (listening_) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(kObjectPath);
        bus.unregisterService(busName_);
    }
    if (lockFd_ >= 0) ::close(lockFd_);  // closing drops the lock
}

SingleInstance::Claim SingleInstance::claim() {
    // A second call after a success does not reopen the file; it reports the lock already held.
    if (lockFd_ >= 0) return Claim::first;
    // Never follow a link someone else put in our place.
    const int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SystemLog::write("[Tarnovel] cannot open the instance lock %s: %s", lockPath_.c_str(), std::strerror(errno));
        return Claim::unavailable;
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for its holder.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return Claim::alreadyRunning;
        SystemLog::write("[Tarnovel] cannot lock %s: %s", lockPath_.c_str(), std::strerror(error));
        return Claim::unavailable;
    }
    // The holder's process id, for people looking at the file; the lock itself is the flock.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The file is truncated first, so a shorter id cannot leave digits from a longer earlier one.
    // A failed write is ignored because the content is not the lock.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    // The descriptor stays open, because the lock lasts exactly as long as it does.
    lockFd_ = fd;
    return Claim::first;
}

bool SingleInstance::listen() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        SystemLog::write("[Tarnovel] no session bus: a second start cannot reach this one");
        return false;
    }
    // Only Q_SCRIPTABLE slots are exported, which here means just ShowSettings.
    if (!bus.registerObject(kObjectPath, this, QDBusConnection::ExportScriptableSlots)) return false;
    if (!bus.registerService(busName_)) {
        // This undoes the object registration so that a failure leaves nothing on the bus;
        // `listening_` stays false, so the destructor skips unregistering.
        bus.unregisterObject(kObjectPath);
        SystemLog::write("[Tarnovel] the bus name %s is taken", qPrintable(busName_));
        return false;
    }
    listening_ = true;
    return true;
}

bool SingleInstance::askRunningInstance(std::chrono::milliseconds patience) const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    const QDBusMessage call = QDBusMessage::createMethodCall(busName_, kObjectPath, "com.tarnovel.Tarnovel",
                                                             "ShowSettings");
    for (;;) {
        // Each call may block for up to 2 s, so the total wait can exceed `patience`. A missing
        // name fails fast, so polling then runs about every 100 ms.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
        if (reply.type() == QDBusMessage::ReplyMessage) return true;
        // The running copy may hold the lock before it has come onto the bus.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QThread::msleep(100);
    }
}

// The slot only emits the signal; whoever connects to it decides what happens next.
void SingleInstance::ShowSettings() { emit showSettingsRequested(); }

}  // namespace tarnovel
