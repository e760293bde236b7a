#pragma once

#include "platform/update/updater.hpp"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace tarnovel {

class ModelStore;
class UpdateWindow;

// Connects the application to the updater: starts it once the application runs, mirrors
// whether a check can start now, runs the user's checks, and keeps the display version of an
// update that a scheduled check found so that the tray can offer it. Scheduled checks are
// refused while no model is installed in a build that can download one. Main thread only.
class UpdateChecker final : public QObject,
                            private platform::UpdaterDelegate,
                            private platform::UpdaterUserInterfaceDelegate {
    Q_OBJECT

public:
    // Over the build's feed (TARNOVEL_UPDATE_FEED_URL) and the running version.
    explicit UpdateChecker(ModelStore& modelStore, QObject* parent = nullptr);
    UpdateChecker(ModelStore& modelStore, platform::Updater::Settings settings, QObject* parent = nullptr);
    ~UpdateChecker() override;

    // Starts the updater's schedule and follows its can-check flag from then on.
    void startChecking();
    // A check the user asked for (the tray's two update items); the result window shows it.
    void checkForUpdates();

    // False until startChecking() and while a check runs (or when no feed is configured).
    bool canCheck() const { return canCheck_; }
    // The display version of an update a scheduled check found, until the user attends to it
    // or the update session ends.
    const std::optional<QString>& pendingUpdate() const { return pendingUpdate_; }

    // The result window once a user check has shown one; null before.
    QWidget* resultWindow() const;

signals:
    void canCheckChanged();
    void pendingUpdateChanged();

private:
    std::optional<platform::UpdateError> mayPerformCheck(platform::UpdateCheckKind kind) override;
    void didFinishUpdateCycle(platform::UpdateCheckKind kind,
                              const std::optional<platform::UpdateError>& error) override;
    bool supportsGentleScheduledUpdateReminders() override { return true; }
    void willHandleShowingUpdate(bool willShow, const platform::UpdateItem& update, bool userInitiated) override;
    void didGiveUserAttentionToUpdate(const platform::UpdateItem& update) override;
    void willFinishUpdateSession() override;

    platform::Updater& updater();
    void setPendingUpdate(std::optional<QString> version);

    ModelStore& modelStore_;
    const platform::Updater::Settings settings_;
    std::unique_ptr<UpdateWindow> window_;
    std::unique_ptr<platform::Updater> updater_;  // created on first use
    bool following_ = false;
    bool canCheck_ = false;
    std::optional<QString> pendingUpdate_;
};

}  // namespace tarnovel
