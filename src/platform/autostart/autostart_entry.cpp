#include "platform/autostart/autostart_entry.hpp"

#include "platform/autostart/desktop_entry_exec.hpp"
#include "platform/log/system_error_text.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace tarnovel::platform {
namespace {

// Seconds the desktop waits before starting the entry, so that the tray is up first.
constexpr int kAutostartDelaySeconds = 5;
// An entry larger than this is not ours and is read as it stands: enabled.
constexpr qint64 kMaxEntryBytes = 64 * 1024;

QString fromPath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The reason is told in the interface language; the C library's message is English.
std::string addFailure(std::error_code cause) {
    return QCoreApplication::translate("AutostartEntry",
                                       "Ťarnovel could not be added to the startup applications: %1")
        .arg(SystemErrorText::reason(cause))
        .toStdString();
}

std::string removeFailure(std::error_code cause) {
    return QCoreApplication::translate("AutostartEntry",
                                       "Ťarnovel could not be removed from the startup applications: %1")
        .arg(SystemErrorText::reason(cause))
        .toStdString();
}

// The cause of a failed QSaveFile step: errno as the failing call left it, else what Qt says.
std::error_code causeOf(const QFileDevice& file, int savedErrno) {
    if (savedErrno != 0) return {savedErrno, std::generic_category()};
    return {file.error() == QFileDevice::PermissionsError ? EACCES : EIO, std::generic_category()};
}

// The value of `key` in the [Desktop Entry] group, trimmed; empty when absent.
std::string entryValue(const std::string& text, std::string_view key) {
    bool inMainGroup = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view name = line.substr(0, equals);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (name != key) continue;
        std::string_view value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
        return std::string(value);
    }
    return {};
}

// The program goes first unless its path holds a "%": GLib checks that the first argument
// names a program before it turns "%%" back into "%", so such a path is handed to env, whose
// argument is unescaped as the rules say.
std::vector<std::string> execArguments(const std::filesystem::path& executable) {
    if (executable.string().find('%') == std::string::npos) return {executable.string()};
    return {"/usr/bin/env", executable.string()};
}

// The program an Exec value starts: its first argument, or the one after env (see
// execArguments), looked up on PATH when it is a bare name as launchers do; none when the
// value cannot be read.
std::optional<std::filesystem::path> startedProgram(const std::string& exec) {
    const auto arguments = DesktopEntryExec::parseKeyValue(exec);
    if (!arguments || arguments->empty()) return std::nullopt;
    std::string program = arguments->front();
    if (program == "/usr/bin/env" && arguments->size() > 1) program = (*arguments)[1];
    if (program.find('/') == std::string::npos) {
        const QString found = QStandardPaths::findExecutable(QString::fromStdString(program));
        if (found.isEmpty()) return std::nullopt;
        program = found.toStdString();
    }
    return std::filesystem::path(program);
}

bool sameProgram(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a == b) return true;
    std::error_code ignored;
    return std::filesystem::equivalent(a, b, ignored);
}

}  // namespace

AutostartEntry::AutostartEntry(std::filesystem::path file, std::filesystem::path executable)
    : file_(std::move(file)), executable_(std::move(executable)) {}

std::filesystem::path AutostartEntry::userAutostartFolder() {
    // An XDG base folder that is not absolute is to be ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        return std::filesystem::path(config) / "autostart";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".config" / "autostart";
}

AutostartEntry AutostartEntry::forApplication() {
    return AutostartEntry(userAutostartFolder() / "tarnovel.desktop",
                          QCoreApplication::applicationFilePath().toStdString());
}

std::string AutostartEntry::entryText(const std::filesystem::path& executable) {
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Ťarnovel\n"
                       "Exec=";
    text += DesktopEntryExec::keyValue(execArguments(executable));
    text += "\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n"
            "X-GNOME-Autostart-Delay=";
    text += std::to_string(kAutostartDelaySeconds);
    text += "\n";
    return text;
}

LoginItemStatus AutostartEntry::status() const {
    QFile file(fromPath(file_));
    if (!file.exists()) return LoginItemStatus::notRegistered;
    if (!file.open(QIODevice::ReadOnly)) return LoginItemStatus::notRegistered;  // the desktop cannot read it either
    const std::string text = file.read(kMaxEntryBytes).toStdString();
    if (entryValue(text, "Hidden") == "true") return LoginItemStatus::notRegistered;
    if (entryValue(text, "X-GNOME-Autostart-enabled") == "false") return LoginItemStatus::notRegistered;
    // An entry that starts another program (this one was moved since, say) starts nothing of
    // ours at login; switching on again writes the current path.
    const auto program = startedProgram(entryValue(text, "Exec"));
    if (!program || !sameProgram(*program, executable_)) return LoginItemStatus::notRegistered;
    return LoginItemStatus::enabled;
}

std::optional<std::string> AutostartEntry::registerItem() {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) return addFailure(ec);
    QSaveFile file(fromPath(file_));
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) return addFailure(causeOf(file, errno));
    const std::string text = entryText(executable_);
    errno = 0;
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        const std::error_code cause = causeOf(file, errno);
        file.cancelWriting();
        return addFailure(cause);
    }
    errno = 0;
    if (!file.commit()) return addFailure(causeOf(file, errno));
    return std::nullopt;
}

std::optional<std::string> AutostartEntry::unregisterItem() {
    std::error_code ec;
    std::filesystem::remove(file_, ec);
    if (ec) return removeFailure(ec);
    return std::nullopt;
}

}  // namespace tarnovel::platform
