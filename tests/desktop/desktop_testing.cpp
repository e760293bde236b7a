#include "desktop/desktop_testing.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace tarnovel::testing {

void ensureApplication() {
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

TargetApp::TargetApp() : process_(std::make_unique<QProcess>()) {
    // Answers come on standard output; its complaints go to the test's log.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(TARNOVEL_TARGET_APP, {});
    if (!process_->waitForStarted(5000)) return;
    ready_ = pumpUntil([&] { return process_->canReadLine(); }, 20s) &&
             QJsonDocument::fromJson(process_->readLine()).object().value("ready").toBool();
}

TargetApp::~TargetApp() {
    if (process_->state() != QProcess::NotRunning) {
        process_->write("[\"quit\"]\n");
        if (!pumpUntil([&] { return process_->state() == QProcess::NotRunning; }, 2s)) {
            process_->kill();
            process_->waitForFinished(1000);
        }
    }
}

QJsonObject TargetApp::command(const QJsonArray& command, std::chrono::milliseconds timeout) {
    process_->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + "\n");
    if (!pumpUntil([&] { return process_->canReadLine(); }, timeout))
        return {{"ok", false}, {"error", "no answer"}};
    return QJsonDocument::fromJson(process_->readLine()).object();
}

const std::map<QString, QByteArray>& userClipboard() {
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
    return pumpUntil([&] {
        const QJsonObject now = state();
        return now.value("active").toBool() && now.value("focus").toString() == "line";
    });
}

}  // namespace tarnovel::testing
