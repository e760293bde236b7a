// The desktop tests' target application; see target_window.hpp for its line protocol.
#include "target_window.hpp"

#include <QApplication>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Writes one compact JSON object per line and flushes at once, so a test reading the pipe gets
// each answer without waiting for buffered output.
void reply(const QJsonObject& object) {
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Expose the widgets over AT-SPI whatever the session's accessibility setting says.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    app.setApplicationName("tarnovel-target-app");
    tarnovel::tools::TargetWindow window;
    window.show();

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // A single read may hold part of a line or several lines. `pending` keeps the unfinished tail
    // until its '\n' arrives.
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input or a read error shuts the application down. The notifier is disabled first,
        // because a closed stdin would keep signalling as readable.
        if (count <= 0) {
            input.setEnabled(false);
            QApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<size_t>(count));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const QByteArray line = QByteArray::fromStdString(pending.substr(0, end));
            pending.erase(0, end + 1);
            const QJsonDocument document = QJsonDocument::fromJson(line);
            // Each line gets exactly one reply, and a malformed line does not stop the lines after
            // it.
            if (!document.isArray()) {
                reply({{"ok", false}, {"error", "not a JSON array"}});
                continue;
            }
            reply(window.handle(document.array()));
        }
    });
    // Announce the window once it is mapped and the event loop runs.
    QTimer::singleShot(0, [&] { reply({{"ready", true}, {"window", QString::number(window.winId())}}); });
    return app.exec();
}
