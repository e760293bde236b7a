// The tray application: checks that it can reach an X11 display, keeps to one copy per
// session, installs the interface language, and runs start-up, the event loop and shutdown.
#include "diagnostics/termination_signals.hpp"
#include "platform/log/system_log.hpp"
#include "shell/app_language.hpp"
#include "shell/display_check.hpp"
#include "shell/single_instance.hpp"
#include "shell/tarnovel_app.hpp"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    using namespace tarnovel;

    // Before Qt is asked for a display: without one Qt would abort with its own message.
    const DisplayCheck::Result display = DisplayCheck::check();
    if (!display.usable) {
        std::fprintf(stderr, "%s\n", display.problem.c_str());
        SystemLog::write("[Tarnovel] %s", display.problem.c_str());
        return 1;
    }
    if (!display.warning.empty()) SystemLog::write("[Tarnovel] %s", display.warning.c_str());
    // The shortcut, the synthetic keys and the clipboard protocol are X11's: under a Wayland
    // session Qt would otherwise pick its Wayland platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnovel"));
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance;
    switch (instance.claim()) {
        case SingleInstance::Claim::alreadyRunning:
            SystemLog::write("[Tarnovel] already running; asking it to open its settings window");
            if (!instance.askRunningInstance())
                SystemLog::write("[Tarnovel] the running copy did not answer");
            return 0;
        case SingleInstance::Claim::unavailable:
            SystemLog::write("[Tarnovel] running without the single-instance lock");
            break;
        case SingleInstance::Claim::first: break;
    }

    AppLanguages::installTranslators(app);
    TerminationSignals::install();

    TarnovelApp tarnovel;
    QObject::connect(&instance, &SingleInstance::showSettingsRequested, &tarnovel, &TarnovelApp::showSettings);
    instance.listen();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &tarnovel, &TarnovelApp::shutdown);
    return QApplication::exec();
}
