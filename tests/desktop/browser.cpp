#include "desktop/browser.hpp"

#include "desktop/desktop_testing.hpp"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QUrl>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace tarnovel::testing {
namespace {

// The output of a short program, trimmed; empty when it fails.
QString output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(5000) || process.exitCode() != 0) return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    if (xcb_connection_has_error(connection)) return XCB_ATOM_NONE;
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// The fields of /proc/PID/stat after the process's name (state, parent, ...); empty when it
// is gone.
QList<QByteArray> statFields(const QString& pid) {
    QFile file("/proc/" + pid + "/stat");
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray stat = file.readAll();
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const qsizetype end = stat.lastIndexOf(") ");
    if (end < 0 || end + 2 >= stat.size()) return {};
    return stat.mid(end + 2).split(' ');
}

// The process's state letter (R, S, Z, ...); none when it is gone.
std::optional<char> processState(pid_t pid) {
    const QList<QByteArray> fields = statFields(QString::number(pid));
    if (fields.isEmpty() || fields[0].isEmpty()) return std::nullopt;
    return fields[0][0];
}

bool alive(pid_t pid) {
    const auto state = processState(pid);
    return state && *state != 'Z' && *state != 'X';
}

// Every process below `root` now, from /proc: a browser's helpers (zygote, renderers, the
// network service) are its children and grandchildren.
std::vector<pid_t> descendants(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number) continue;
        const QList<QByteArray> fields = statFields(entry);
        if (fields.size() > 1) children.emplace(fields[1].toInt(), pid);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> next{root};
    while (!next.empty()) {
        const pid_t parent = next.back();
        next.pop_back();
        for (auto [it, end] = children.equal_range(parent); it != end; ++it) {
            found.push_back(it->second);
            next.push_back(it->second);
        }
    }
    return found;
}

}  // namespace

Browser::Browser(const QString& program, const QStringList& arguments, const QStringList& environment,
                 const QByteArray& preferences, const QString& fragment)
    : connection_(xcb_connect(nullptr, nullptr), &xcb_disconnect),
      nameAtom_(atom(connection_.get(), "_NET_WM_NAME")),
      utf8Atom_(atom(connection_.get(), "UTF8_STRING")) {
    QDir().mkpath(profile_.filePath("profile"));
    if (!preferences.isEmpty()) {
        QFile file(profile_.filePath("profile/user.js"));
        if (file.open(QIODevice::WriteOnly)) file.write(preferences);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment) env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    env.insert("HOME", profile_.path());
    process_.setProcessEnvironment(env);
    // Read as it comes, so that a browser that logs much never waits for the pipe; only the
    // page's console lines are kept, its chatter about the missing system bus and the like
    // is of no interest.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { readLog(); });
    QStringList all = arguments;
    all.replaceInStrings("PROFILE", profile_.filePath("profile"));
    QUrl page = QUrl::fromLocalFile(QStringLiteral(TARNOVEL_BROWSER_PAGE));
    if (!fragment.isEmpty()) page.setFragment(fragment, QUrl::DecodedMode);
    all << page.toString(QUrl::FullyEncoded);
    process_.start(program, all);
    if (!process_.waitForStarted(5000)) return;
    // The page names itself once its script runs.
    pumpUntil([&] {
        window_ = output("xdotool", {"search", "--onlyvisible", "--name", "^loaded"}).section('\n', 0, 0);
        return !window_.isEmpty();
    }, 40s);
}

Browser::~Browser() {
    // What the browser still writes while it stops is read by no one.
    QObject::disconnect(&process_, nullptr, nullptr, nullptr);
    if (process_.state() == QProcess::NotRunning) return;
    // Its helpers outlive it for a moment and still write to the profile, which would then
    // not be removed whole: they are waited for as well, and stopped by their ids if they
    // linger.
    const std::vector<pid_t> helpers = descendants(static_cast<pid_t>(process_.processId()));
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
    auto lingering = [&] {
        std::vector<pid_t> left;
        for (const pid_t pid : helpers)
            if (alive(pid)) left.push_back(pid);
        return left;
    };
    for (int wait = 0; wait < 250 && !lingering().empty(); ++wait) std::this_thread::sleep_for(20ms);
    for (const pid_t pid : lingering()) ::kill(pid, SIGKILL);
    for (int wait = 0; wait < 100 && !lingering().empty(); ++wait) std::this_thread::sleep_for(20ms);
}

QStringList Browser::chromiumArguments() {
    return {"--no-sandbox", "--user-data-dir=PROFILE", "--no-first-run", "--no-default-browser-check",
            "--disable-gpu", "--disable-dev-shm-usage", "--password-store=basic", "--disable-extensions",
            "--disable-sync", "--disable-background-networking", "--disable-component-update",
            // No name is looked up, so nothing leaves the machine.
            "--host-resolver-rules=MAP * ~NOTFOUND", "--force-renderer-accessibility",
            "--window-position=0,0", "--window-size=800,600"};
}

bool Browser::prepare(const QString& key, const QString& id) {
    if (xdotool({"windowactivate", "--sync", window_}) != 0) return false;
    if (xdotool({"key", "--clearmodifiers", "ctrl+alt+" + key}) != 0) return false;
    return pumpUntil([&] { return windowName().startsWith("ready " + id); }, 5s);
}

QString Browser::title() const {
    return windowName().section(QStringLiteral(" - "), 0, 0).section(QStringLiteral(" — "), 0, 0);
}

void Browser::screenshot(const QString& name) const {
    const QString folder = QStringLiteral(TARNOVEL_SCREENSHOT_DIR "/browsers");
    QDir().mkpath(folder);
    output("import", {"-window", "root", folder + "/" + name + ".png"});
}

void Browser::readLog() {
    // A console line reads: [...:INFO:CONSOLE:25] "what the page said", source: file:///... (25)
    static const QByteArray console = ":INFO:CONSOLE", source = "\", source: ";
    while (process_.canReadLine()) {
        const QByteArray line = process_.readLine();
        const qsizetype tag = line.indexOf(console);
        const qsizetype open = tag < 0 ? -1 : line.indexOf("] \"", tag);
        const qsizetype close = line.lastIndexOf(source);
        if (open >= 0 && close > open) said_ = QString::fromUtf8(line.mid(open + 3, close - open - 3));
    }
}

QString Browser::windowName() const {
    bool valid = false;
    const xcb_window_t window = window_.toUInt(&valid);
    xcb_connection_t* connection = connection_.get();
    if (!valid || xcb_connection_has_error(connection)) return {};
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, nameAtom_, utf8Atom_, 0, 1 << 16), nullptr);
    QString text;
    if (reply != nullptr && reply->format == 8)
        text = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                 xcb_get_property_value_length(reply));
    std::free(reply);
    return text;
}

}  // namespace tarnovel::testing
