#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

class QProcess;

// Helpers for tests that run on the desktop test bench (desktop_bench.sh). Every wait turns
// the test's own event loop: the application under test may have to answer the X server
// (a clipboard request, say) while the test waits for it.
namespace tarnovel::testing {

using namespace std::chrono_literals;

// The test process's QGuiApplication (on the bench's X display), created on first use.
void ensureApplication();

// Turns the event loop until `done` is true or `timeout` has passed; returns `done()`.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 8s);
// Turns the event loop for `duration`.
void pumpFor(std::chrono::milliseconds duration);

// Runs a program to its end (at most `timeout`); its exit code, or -1.
int run(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout = 10s);
int xdotool(const QStringList& arguments);
// The standard output of a short program, trimmed, with the event loop turning while it runs;
// empty when it does not start.
QString output(const QString& program, const QStringList& arguments);
// Stops a started program (terminate, then kill) and every helper process below it, by their
// ids: the helpers of a browser or a mail client outlive it for a moment and still write to
// its profile, which would then not be removed whole.
void stopWithHelpers(QProcess& process);
// A picture of the whole screen, for a case that went wrong: `name`.png (a path below the
// build's screenshots folder).
void screenshot(const QString& name);

// What the user had on the clipboard before a correction, in the tests that check it comes
// back afterwards: text with its HTML beside it.
const std::map<QString, QByteArray>& userClipboard();

// The target application (tools/target_app), started for the lifetime of the object.
class TargetApp final {
public:
    TargetApp();
    ~TargetApp();
    TargetApp(const TargetApp&) = delete;
    TargetApp& operator=(const TargetApp&) = delete;

    // Whether it started and announced its window.
    bool ready() const { return ready_; }
    // Sends one command and waits for its answer; {"ok": false} on a timeout.
    QJsonObject command(const QJsonArray& command, std::chrono::milliseconds timeout = 8s);
    QJsonObject state() { return command({"state"}); }
    // Makes the target own the clipboard with these types and their bytes.
    void ownClipboard(const std::map<QString, QByteArray>& contents);
    // Whether the clipboard holds each of these types with its bytes, as the target reads it.
    bool clipboardHolds(const std::map<QString, QByteArray>& contents);
    // Puts `text` in the line edit, selects [start, start + length) and gives it the focus;
    // false unless the window is then active with the line edit focused.
    bool prepareLine(const QString& text, int start, int length);

private:
    std::unique_ptr<QProcess> process_;
    bool ready_ = false;
};

}  // namespace tarnovel::testing
