#pragma once

#include "app/qt_main_executor.hpp"

#include <QObject>

#include <memory>

class QSystemTrayIcon;

namespace tarnovel {

class AppSettings;
class AppState;
class CorrectionCoordinator;
class CorrectorRegistry;
class HotKeyManager;
class MenuBarContent;
class ModelStore;
class ModelStoreFeed;
class UpdateChecker;

// The running application. Its constructor is the whole start-up: it builds every
// long-lived service in a fixed order, wires them together, puts the menu in the tray, and
// queues three pieces of work for when the event loop runs (sending queued reports, onboarding
// when it is needed, the update schedule). `shutdown()` runs once when the application quits,
// whether from the menu, a signal or the session manager. Main thread only; needs the
// QApplication.
class TarnovelApp final : public QObject {
    Q_OBJECT

public:
    TarnovelApp();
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
    // Marks the session clean, flushes crash reports (at most 2 seconds) and tries once more
    // to send the queued reports (at most 2 seconds; what is not sent by then stays queued).
    // Runs once; later calls do nothing.
    void shutdown();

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
    bool shutDown_ = false;
};

}  // namespace tarnovel
