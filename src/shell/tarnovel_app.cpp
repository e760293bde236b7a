#include "shell/tarnovel_app.hpp"

#include "app/app_info.hpp"
#include "app/app_state.hpp"
#include "diagnostics/diagnostics.hpp"
#include "diagnostics/session_marker.hpp"
#include "engine/bcs_variant.hpp"
#include "engine/corrector_registry.hpp"
#include "feedback/correction_feedback.hpp"
#include "feedback/correction_report_window.hpp"
#include "models/model_release.hpp"
#include "models/model_store.hpp"
#include "models/model_store_feed.hpp"
#include "platform/a11y/accessibility_trust.hpp"
#include "platform/log/system_log.hpp"
#include "shell/app_settings.hpp"
#include "shell/display_loss.hpp"
#include "shell/menu_bar_content.hpp"
#include "shell/onboarding_window.hpp"
#include "shell/settings_window.hpp"
#include "shell/update_checker.hpp"
#include "workflow/correction_coordinator.hpp"
#include "workflow/hot_key_manager.hpp"
#include "workflow/shortcut_display.hpp"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tarnovel {

namespace {

using namespace std::chrono_literals;

// The application while it runs, for the exit hook below.
TarnovelApp* gRunning = nullptr;

// A lost X server ends the process through exit() from inside Qt or Xlib, past the event
// loop and every destructor of main(): this is the one place left to end the session as a
// quit would.
void endSessionIfDisplayLost() {
    TarnovelApp* app = std::exchange(gRunning, nullptr);
    if (app == nullptr || QThread::currentThread() != app->thread() || !DisplayLoss::happened()) return;
    app->endAfterDisplayLoss();
}

// The correction of `correct`, begun only after `delay` has passed or the run was cancelled;
// meanwhile it reports the model's stage, so that the card shows and Escape is watched.
CorrectionCoordinator::Correct delayed(CorrectionCoordinator::Correct correct, std::chrono::milliseconds delay) {
    return [correct = std::move(correct), delay](std::string text, std::stop_token stop,
                                                 CorrectionPipeline::TextCallback onLayer1,
                                                 CorrectionPipeline::StageCallback onStage,
                                                 CorrectionPipeline::Completion done) {
        if (onStage) onStage(CorrectionStage::correcting);
        auto* poll = new QTimer;
        const auto until = std::chrono::steady_clock::now() + delay;
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, poll, [=]() mutable {
            if (!stop.stop_requested() && std::chrono::steady_clock::now() < until) return;
            poll->stop();
            poll->deleteLater();
            correct(text, stop, onLayer1, onStage, done);
        });
        poll->start();
    };
}

}  // namespace

TarnovelApp::TarnovelApp() : TarnovelApp(Options{}) {}

TarnovelApp::TarnovelApp(Options options) {
    // The registry, with the one model store it follows (state absent until the refresh).
    modelStore_ = options.modelStore ? std::make_unique<ModelStore>(*options.modelStore) : std::make_unique<ModelStore>();
    modelDownloadConfigured_ = (options.modelStore ? options.modelStore->expectedSHA256
                                                   : std::string(ModelRelease::expectedSHA256())) !=
                               ModelRelease::placeholderSHA256;
    modelFeed_ = std::make_shared<ModelStoreFeed>(*modelStore_);
    CorrectionPipeline::Environment pipelineEnvironment;
    pipelineEnvironment.executor = &executor_;
    pipelineEnvironment.reportTimeout = [](std::size_t chunks, std::size_t characters, double elapsed, double budget) {
        Diagnostics::reportLayer2Timeout(static_cast<std::int64_t>(chunks), static_cast<std::int64_t>(characters),
                                         elapsed, budget);
    };
    registry_ = std::make_unique<CorrectorRegistry>(modelFeed_, pipelineEnvironment);

    appState_ = std::make_unique<AppState>();
    settings_ = std::make_unique<AppSettings>();

    Diagnostics::start(settings_->sendsCrashReports());
    std::optional<SessionMarker::PreviousSession> previous =
        SessionMarker::beginSession(settings_->sendsCrashReports());
    const bool crashedLastRun = Diagnostics::crashedLastRun();
    SessionMarker::reportIfUnclean(previous, crashedLastRun);
    previous.reset();

    hotKeyManager_ = std::make_unique<HotKeyManager>();

    CorrectionCoordinator::Environment environment = CorrectionCoordinator::Environment::desktop(*registry_, *modelStore_, pipelineEnvironment);
    environment.selectedVariant = [settings = settings_.get()] { return settings->selectedVariant(); };
    environment.openOnboarding = [] { OnboardingPresenter::shared().show(); };
    environment.openReport = [] { CorrectionReportPresenter::shared().show(); };
    environment.modelDownloadConfigured = modelDownloadConfigured_;
    if (options.correctionDelay > 0ms) {
        environment.pipeline = [inner = std::move(environment.pipeline), delay = options.correctionDelay](
                                   BCSVariant variant, bool withModel) { return delayed(inner(variant, withModel), delay); };
    }
    coordinator_ = std::make_unique<CorrectionCoordinator>(*appState_, std::move(environment),
                                                           std::make_unique<CorrectionIndicator>());
    hotKeyManager_->onTrigger = [coordinator = coordinator_.get()] { coordinator->trigger(); };

    updates_ = std::make_unique<UpdateChecker>(*modelStore_);

    const std::shared_ptr<ContextModel> contextModel = registry_->contextModel();
    OnboardingPresenter::shared().configure(*modelStore_);
    SettingsPresenter::shared().configure(*settings_, *modelStore_);
    modelStore_->refresh();

    Diagnostics::updateContext(
        modelStateDiagnosticName(modelStore_->state()), ModelRelease::version,
        BCSVariants::rawValue(settings_->selectedVariant()), platform::AccessibilityTrust::isTrusted(),
        contextModel ? std::optional<std::int64_t>(static_cast<std::int64_t>(contextModel->stemCount())) : std::nullopt);
    SessionMarker::recordPhase(SessionMarker::Phase::idle);

    showTray();

    QTimer::singleShot(0, this, [] { CorrectionFeedback::shared().flush(); });
    // Without a model download in the build no model can ever be installed: that alone does
    // not send the user to onboarding at every start.
    const bool needsOnboarding = !OnboardingPresenter::didCompleteOnboarding() ||
                                 (!modelStore_->readyDirectory() && modelDownloadConfigured_);
    if (needsOnboarding) QTimer::singleShot(0, this, [] { OnboardingPresenter::shared().show(); });
    QTimer::singleShot(0, this, [updates = updates_.get()] { updates->startChecking(); });

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        SystemLog::write("[Tarnovel] no system tray on this desktop; opening the settings window so that every "
                         "command stays reachable");
        QTimer::singleShot(0, this, [this] { showSettings(); });
    }

    // The autostart entry starts Tarnovel at login; the session manager should not start a
    // second copy from its saved session.
    auto noRestart = [](QSessionManager& manager) { manager.setRestartHint(QSessionManager::RestartNever); };
    connect(qApp, &QGuiApplication::saveStateRequest, this, noRestart, Qt::DirectConnection);
    connect(qApp, &QGuiApplication::commitDataRequest, this, noRestart, Qt::DirectConnection);

    DisplayLoss::watch();
    static const bool hooked = std::atexit(endSessionIfDisplayLost) == 0;
    if (hooked) gRunning = this;
}

TarnovelApp::~TarnovelApp() {
    if (gRunning == this) gRunning = nullptr;
    shutdown();
    // The coordinator's indicator and the hot keys go before the services they use.
    tray_.reset();
    menu_.reset();
    hotKeyManager_.reset();
    coordinator_.reset();
    updates_.reset();
    registry_.reset();
}

void TarnovelApp::showTray() {
    MenuBarContent::Actions actions;
    actions.finishSetup = [] { OnboardingPresenter::shared().show(); };
    actions.reportLastCorrection = [] { CorrectionReportPresenter::shared().show(); };
    actions.checkForUpdates = [updates = updates_.get()] { updates->checkForUpdates(); };
    actions.openSettings = [this] { showSettings(); };
    actions.quit = [] { QCoreApplication::quit(); };

    auto read = [this] {
        MenuBarContent::Model model;
        model.modelInstalled = modelStore_->readyDirectory().has_value();
        model.offerFinishSetup = MenuBarContent::offersFinishSetup(model.modelInstalled, modelDownloadConfigured_,
                                                                   OnboardingPresenter::didCompleteOnboarding());
        MenuBarContent::StatusInputs inputs;
        inputs.modelInstalled = model.modelInstalled;
        inputs.modelState = modelStore_->state();
        inputs.modelDownloadConfigured = modelDownloadConfigured_;
        inputs.status = appState_->status();
        inputs.lastErrorMessage = appState_->lastErrorMessage();
        inputs.shortcutKeys = ShortcutDisplay::shared().keys();
        model.statusLine = MenuBarContent::statusText(inputs);
        const CorrectionFeedback& feedback = CorrectionFeedback::shared();
        model.canReport = feedback.lastCorrection().has_value();
        model.queuedReports = feedback.queuedCount();
        model.reportsAreSent = feedback.hasEndpoint();
        model.pendingUpdate = updates_->pendingUpdate();
        model.canCheckForUpdates = updates_->canCheck();
        return model;
    };
    menu_ = std::make_unique<MenuBarContent>(read, std::move(actions));
    MenuBarContent* menu = menu_.get();
    connect(modelStore_.get(), &ModelStore::stateChanged, menu, &MenuBarContent::refresh);
    connect(appState_.get(), &AppState::statusChanged, menu, &MenuBarContent::refresh);
    connect(appState_.get(), &AppState::lastErrorMessageChanged, menu, &MenuBarContent::refresh);
    connect(&ShortcutDisplay::shared(), &ShortcutDisplay::keysChanged, menu, &MenuBarContent::refresh);
    connect(&CorrectionFeedback::shared(), &CorrectionFeedback::lastCorrectionChanged, menu, &MenuBarContent::refresh);
    connect(&CorrectionFeedback::shared(), &CorrectionFeedback::queuedCountChanged, menu, &MenuBarContent::refresh);
    connect(updates_.get(), &UpdateChecker::canCheckChanged, menu, &MenuBarContent::refresh);
    connect(updates_.get(), &UpdateChecker::pendingUpdateChanged, menu, &MenuBarContent::refresh);
    connect(&OnboardingPresenter::shared(), &OnboardingPresenter::finished, menu, &MenuBarContent::refresh);

    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setContextMenu(&menu->menu());
    // A left click opens the same menu; trays differ in what they do with it otherwise.
    connect(tray_.get(), &QSystemTrayIcon::activated, menu, [menu](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) menu->menu().popup(QCursor::pos());
    });
    connect(menu, &MenuBarContent::rebuilt, this, &TarnovelApp::updateTrayIcon);
    connect(appState_.get(), &AppState::statusChanged, this, &TarnovelApp::updateTrayIcon);
    updateTrayIcon();
    tray_->show();
}

void TarnovelApp::updateTrayIcon() {
    if (!tray_) return;
    tray_->setIcon(MenuBarIcon::icon(appState_->status(), MenuBarIcon::inkForPalette()));
    tray_->setToolTip(QString::fromStdString(AppInfo::displayName()) + QStringLiteral("\n") + menu_->shown().statusLine);
}

void TarnovelApp::showSettings() { SettingsPresenter::shared().show(); }

void TarnovelApp::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    SessionMarker::markCleanExit();
    Diagnostics::flush();

    // One more attempt to send the queued reports, not awaited: a report stays in the queue
    // until its endpoint has taken it, so what this attempt does not send goes at the next
    // start. Waiting here would need a nested event loop, which would also serve the shortcut
    // and the second start's "show settings" after the user chose Quit.
    CorrectionFeedback& feedback = CorrectionFeedback::shared();
    feedback.flush();
    if (feedback.hasEndpoint() && feedback.queuedCount() > 0)
        SystemLog::write("[Tarnovel] quitting with reports still queued; they are sent next time");
    // A running download stops and leaves its resume data.
    modelStore_->stopForQuit();
    SystemLog::write("[Tarnovel] quit");
}

void TarnovelApp::endAfterDisplayLoss() {
    SystemLog::write("[Tarnovel] the X display is gone; ending the session");
    shutdown();
    // What is left of exit() runs destructors that talk to the dead display, and Xlib's
    // handler would call exit() again from inside them: the session has ended, so end here.
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace tarnovel
