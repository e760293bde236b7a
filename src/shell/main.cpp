// The tray application: checks that it can reach an X11 display, keeps to one copy per
// session, installs the interface language, and runs start-up, the event loop and shutdown.
#include "diagnostics/termination_signals.hpp"
#include "engine/app_resources.hpp"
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

    const QString resources = qEnvironmentVariable("TARNOVEL_RESOURCES");
    AppResources::setDirectory(resources.isEmpty() ? std::filesystem::path(TARNOVEL_RESOURCE_DIR)
                                                   : std::filesystem::path(resources.toStdString()));
    AppLanguages::installTranslators(app);
    TerminationSignals::install();

    TarnovelApp::Options options;
#ifdef TARNOVEL_TEST_HOOKS
    // The end-to-end tests' build: a slow correction and a model download of their own.
    options.correctionDelay = std::chrono::milliseconds(qEnvironmentVariableIntValue("TARNOVEL_TEST_CORRECTION_DELAY_MS"));
    if (qEnvironmentVariableIsSet("TARNOVEL_TEST_MODEL_URL")) {
        ModelStore::Settings store;
        store.downloadURL = qEnvironmentVariable("TARNOVEL_TEST_MODEL_URL").toStdString();
        store.expectedSHA256 = qEnvironmentVariable("TARNOVEL_TEST_MODEL_SHA256").toStdString();
        options.modelStore = store;
    }
#endif
    TarnovelApp tarnovel(options);
    QObject::connect(&instance, &SingleInstance::showSettingsRequested, &tarnovel, &TarnovelApp::showSettings);
    instance.listen();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &tarnovel, &TarnovelApp::shutdown);
    return QApplication::exec();
}
