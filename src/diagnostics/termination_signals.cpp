/*
 * Installs handlers that only write the signal number, as one byte, into a non-blocking pipe. A
 * QSocketNotifier on the pipe's read end wakes the Qt event loop, which drains the pipe and calls
 * QCoreApplication::quit. The pipe is the only state shared between the handler and the loop.
 */
#include "diagnostics/termination_signals.hpp"

#include "platform/log/system_log.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnovel::TerminationSignals {
namespace {

int gPipe[2] = {-1, -1};

// Only an async-signal-safe write; the event loop does the rest.
void onSignal(int signal) {
    // errno is restored because write may change it, and the interrupted code may be about to read
    // errno.
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    (void)!::write(gPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool install() {
    QCoreApplication* app = QCoreApplication::instance();
    // An open read end means install already ran, so a second call returns false and installs
    // nothing.
    if (app == nullptr || gPipe[0] >= 0) return false;
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        SystemLog::write("[Tarnovel] quit signals not handled: %s", std::strerror(errno));
        return false;
    }
    auto* notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
        char bytes[16];
        while (::read(gPipe[0], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    return true;
}

}  // namespace tarnovel::TerminationSignals
