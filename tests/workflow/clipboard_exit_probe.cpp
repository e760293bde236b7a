// A program that leaves contents on the clipboard and then quits as the application does,
// for the test of what survives its exit (clipboard_desktop_test.cpp).
//
//   clipboard_exit_probe restore   put the user's contents back, as after a paste
//   clipboard_exit_probe pending   paste a correction and quit before it is put back
//
// It prints "ready" once the contents are in place and quits on a line "quit".
#include "platform/clipboard/x11_clipboard.hpp"
#include "platform/x11/x11_connection.hpp"
#include "workflow/pasteboard_snapshot.hpp"
#include "workflow/text_replacement_service.hpp"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) return 2;
    using namespace tarnovel;
    if (platform::X11Clipboard::general() == nullptr) return 2;
    auto& clipboard = *platform::X11Clipboard::general();
    const PasteboardSnapshot::Snapshot users{
        platform::ClipboardItem{{{"text/plain", "user's own text"}, {"text/html", "<b>user's</b> own text"}}}};
    PasteboardSnapshot::restore(users, clipboard);
    if (std::strcmp(argv[1], "pending") == 0) {
        TextReplacementService(clipboard, platform::X11Connection::shared()).replace(QStringLiteral("Đuro"));
    } else if (std::strcmp(argv[1], "restore") != 0) {
        return 2;
    }
    std::puts("ready");
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0 || std::strncmp(buffer, "quit", 4) == 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return app.exec();
}
