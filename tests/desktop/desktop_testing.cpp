/*
 * Helpers for desktop tests: an application object made on demand, an event loop turned until a
 * condition holds or time runs out, and external programs run under that loop. stopWithHelpers
 * stops a process together with every process below it, found through /proc parent links before
 * the process is terminated. TargetApp drives a helper program by writing one compact JSON array
 * per line and reading one JSON object per line back; the first line it sends announces readiness.
 */
#include "desktop/desktop_testing.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace tarnovel::testing {
namespace {

// The fields of /proc/PID/stat after the process's name (state, parent, ...); empty when it
// is gone.
QList<QByteArray> statFields(const QString& pid) {
    QFile file("/proc/" + pid + "/stat");
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray stat = file.readAll();
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const qsizetype end = stat.lastIndexOf(") ");
    if (end < 0 || end + 2 >= stat.size()) return {};
    // After the split, field 0 is the state letter and field 1 the parent pid.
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
    // A zombie (Z) or dead (X) process still has a /proc entry but runs nothing, so it counts as
    // gone.
    return state && *state != 'Z' && *state != 'X';
}

// Every process below `root` now, from /proc: a browser's helpers (zygote, renderers, the
// network service) are its children and grandchildren.
std::vector<pid_t> descendants(pid_t root) {
    // Maps each parent pid to its children from a single pass over /proc; processes that start or
    // end during the pass may be missed.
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
    // Depth-first walk with an explicit stack: every child found is recorded and then searched in
    // turn, so descendants of any depth are included and the root itself is not.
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

void ensureApplication() {
    // Creates the application only when none exists, so a test that built its own keeps it.
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "tarnovel-desktop-test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // The predicate is looked at every few milliseconds; in between the event loop sleeps
    // until something arrives, so many tests in parallel do not starve each other.
    constexpr int slice = 10;
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // On timeout the predicate is asked once more, so a condition reached during the last
        // slice still counts.
        if (clock.elapsed() >= timeout.count()) return done();
        QEventLoop loop;
        QTimer::singleShot(slice, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void pumpFor(std::chrono::milliseconds duration) {
    pumpUntil([] { return false; }, duration);
}

// Returns -1 when the program does not start within 5 s, is killed after the timeout, or crashes;
// otherwise its exit code.
int run(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) return -1;
    if (!pumpUntil([&] { return process.state() == QProcess::NotRunning; }, timeout)) {
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

int xdotool(const QStringList& arguments) { return run("xdotool", arguments); }

QString output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) return {};
    // After at most five seconds, whatever standard output holds by then is returned, trimmed;
    // standard error is not read.
    pumpUntil([&] { return process.state() == QProcess::NotRunning; }, 5s);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void screenshot(const QString& name) {
    const QString path = QStringLiteral(TARNOVEL_SCREENSHOT_DIR "/") + name + ".png";
    // Creates the folder part of the path, everything before the last slash, then captures the
    // whole root window.
    QDir().mkpath(path.section('/', 0, -2));
    output("import", {"-window", "root", path});
}

void stopWithHelpers(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    // Helpers are gathered before terminating, while they still sit below the process's id; once
    // it exits they are reparented and no longer found under it.
    const std::vector<pid_t> helpers = descendants(static_cast<pid_t>(process.processId()));
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
    auto lingering = [&] {
        std::vector<pid_t> left;
        for (const pid_t pid : helpers)
            if (alive(pid)) left.push_back(pid);
        return left;
    };
    // Waits up to 5 s (250 × 20 ms) for the helpers to exit, kills those left, then waits up to 2
    // s more.
    for (int wait = 0; wait < 250 && !lingering().empty(); ++wait) std::this_thread::sleep_for(20ms);
    for (const pid_t pid : lingering()) ::kill(pid, SIGKILL);
    for (int wait = 0; wait < 100 && !lingering().empty(); ++wait) std::this_thread::sleep_for(20ms);
}

TargetApp::TargetApp() : process_(std::make_unique<QProcess>()) {
    // Answers come on standard output; its complaints go to the test's log.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(TARNOVEL_TARGET_APP, {});
    if (!process_->waitForStarted(5000)) return;
    // Ready only if a first line arrives within 20 s and is a JSON object whose ready field is
    // true.
    ready_ = pumpUntil([&] { return process_->canReadLine(); }, 20s) &&
             QJsonDocument::fromJson(process_->readLine()).object().value("ready").toBool();
}

TargetApp::~TargetApp() {
    if (process_->state() != QProcess::NotRunning) {
        // Asks the program to quit, and kills it only if it has not stopped within 2 s.
        process_->write("[\"quit\"]\n");
        if (!pumpUntil([&] { return process_->state() == QProcess::NotRunning; }, 2s)) {
            process_->kill();
            process_->waitForFinished(1000);
        }
    }
}

QJsonObject TargetApp::command(const QJsonArray& command, std::chrono::milliseconds timeout) {
    process_->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + "\n");
    // Each command is answered by one line. With none in time, the result is a failure object and
    // nothing is read, so a line arriving later is left for the next call.
    if (!pumpUntil([&] { return process_->canReadLine(); }, timeout))
        return {{"ok", false}, {"error", "no answer"}};
    return QJsonDocument::fromJson(process_->readLine()).object();
}

const std::map<QString, QByteArray>& userClipboard() {
    // Clipboard contents in two formats with non-ASCII letters, built once and shared by
    // reference.
    static const std::map<QString, QByteArray> contents{
        {"text/plain", "Đuro je u kući"},
        {"text/html", "<b>Đuro</b> je u kući"},
    };
    return contents;
}

void TargetApp::ownClipboard(const std::map<QString, QByteArray>& contents) {
    QJsonObject formats;
    for (const auto& [type, bytes] : contents) formats[type] = QString::fromLatin1(bytes.toBase64());
    command({"clip-set", formats});
}

bool TargetApp::clipboardHolds(const std::map<QString, QByteArray>& contents) {
    std::map<QString, QByteArray> now;
    // The dump's formats are [type, base64] pairs. Only the types asked for are compared, so extra
    // formats are ignored and empty contents always match.
    for (const QJsonValue pair : command({"clip-dump"}).value("formats").toArray())
        now[pair[0].toString()] = QByteArray::fromBase64(pair[1].toString().toLatin1());
    for (const auto& [type, bytes] : contents) {
        const auto found = now.find(type);
        if (found == now.end() || found->second != bytes) return false;
    }
    return true;
}

bool TargetApp::prepareLine(const QString& text, int start, int length) {
    command({"set-line", text});
    command({"select-line", start, length});
    command({"focus-line"});
    // The three commands' answers are not checked; success is judged only by the window becoming
    // active with focus on the line field.
    return pumpUntil([&] {
        const QJsonObject now = state();
        return now.value("active").toBool() && now.value("focus").toString() == "line";
    });
}

}  // namespace tarnovel::testing
