#pragma once

#include "app/qt_main_executor.hpp"
#include "models/model_store.hpp"

#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

class QSystemTrayIcon;

namespace tarnovel {

class AppSettings;
class AppState;
class CorrectionCoordinator;
class CorrectorRegistry;
class HotKeyManager;
class MenuBarContent;
class ModelStoreFeed;
class UpdateChecker;

// The running application. Its constructor is the whole start-up: it builds every
// long-lived service in a fixed order, wires them together, puts the menu in the tray, and
// queues three tasks for when the event loop runs (sending queued reports, onboarding
// when it is needed, the update schedule). `shutdown()` runs once when the application quits,
// whether from the menu, a signal, the session manager or the loss of the X display. Main thread only; needs the
// QApplication.
class TarnovelApp final : public QObject {
    Q_OBJECT

public:
    // What tests change; the application itself uses the defaults.
    struct Options {
        // In place of the build's model download (a loopback server and its archive's digest).
        std::optional<ModelStore::Settings> modelStore;
        // Every correction first waits this long as if the language model were working
        // (Escape and a newer press end the wait); zero for none.
        std::chrono::milliseconds correctionDelay{0};
    };

    TarnovelApp();
    explicit TarnovelApp(Options options);
    ~TarnovelApp() override;
    TarnovelApp(const TarnovelApp&) = delete;
    TarnovelApp& operator=(const TarnovelApp&) = delete;

    AppState& appState() { return *appState_; }
    AppSettings& settings() { return *settings_; }
    ModelStore& modelStore() { return *modelStore_; }
    CorrectionCoordinator& coordinator() { return *coordinator_; }
    MenuBarContent& menu() { return *menu_; }

public slots:
    // The settings window in front (the tray's "Settings…", a second start).
    void showSettings();
    // Marks the session clean, flushes crash reports (at most 2 seconds), starts one more
    // send of the queued reports without waiting for it (what it does not send stays queued)
    // and pauses a running download. Serves no events. Runs once; later calls do nothing.
    void shutdown();

public:
    // The X server went away: shuts down as above and ends the process with status 0. Called
    // at exit, when Qt or Xlib ends the process over the lost connection.
    [[noreturn]] void endAfterDisplayLoss();

private:
    void showTray();
    void updateTrayIcon();

    QtMainExecutor executor_;
    // The store comes before the registry that follows it, and is destroyed after it.
    std::unique_ptr<ModelStore> modelStore_;
    std::shared_ptr<ModelStoreFeed> modelFeed_;
    std::unique_ptr<CorrectorRegistry> registry_;
    std::unique_ptr<AppState> appState_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<HotKeyManager> hotKeyManager_;
    std::unique_ptr<CorrectionCoordinator> coordinator_;
    std::unique_ptr<UpdateChecker> updates_;
    std::unique_ptr<MenuBarContent> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    bool modelDownloadConfigured_ = true;
    bool shutDown_ = false;
};

}  // namespace tarnovel
