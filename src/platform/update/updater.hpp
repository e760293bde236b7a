#pragma once

#include "platform/update/update_error.hpp"
#include "platform/update/update_item.hpp"

#include "platform/http/download_session.hpp"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnovel::platform {

class FeedFetcher;

enum class UpdateCheckKind { scheduled, userInitiated };

// Decides whether a check may run and hears how each one ended.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    // An error refuses the check; the cycle then ends with that error.
    virtual std::optional<UpdateError> mayPerformCheck(UpdateCheckKind kind) = 0;
    // Every cycle ends here once: without an error when an update was found.
    virtual void didFinishUpdateCycle(UpdateCheckKind kind, const std::optional<UpdateError>& error) = 0;
};

// Hears what the user is shown of an update.
class UpdaterUserInterfaceDelegate {
public:
    virtual ~UpdaterUserInterfaceDelegate() = default;
    // True: an update found by a scheduled check is not put in front of the user; the
    // application offers it in its own way instead.
    virtual bool supportsGentleScheduledUpdateReminders() = 0;
    // An update was found; `willShow` tells whether the result window shows it now.
    virtual void willHandleShowingUpdate(bool willShow, const UpdateItem& update, bool userInitiated) = 0;
    // The result window showed the update to the user.
    virtual void didGiveUserAttentionToUpdate(const UpdateItem& update) = 0;
    // The update session ends: the result window closed, or a later check replaced it.
    virtual void willFinishUpdateSession() = 0;
};

// What the user sees of a check: the result window.
class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver() = default;
    virtual void showChecking() = 0;
    virtual void showUpToDate(const std::string& currentVersion) = 0;
    virtual void showUpdateFound(const UpdateItem& update) = 0;
    virtual void showFailure(const UpdateError& error) = 0;
};

// Checks the update feed: on a schedule once it is started (the first check after
// `firstCheckDelay`, then every `checkInterval`), and when the user asks. It only tells about
// a newer release; it never downloads or runs anything. Main thread only.
class Updater final : public QObject {
    Q_OBJECT

public:
    struct Settings {
        std::string feedURL;         // empty: no checks at all
        std::string currentVersion;  // the running program's version
        std::chrono::milliseconds firstCheckDelay{std::chrono::minutes(1)};
        std::chrono::milliseconds checkInterval{std::chrono::hours(24)};
        TransferOptions transfer;
    };

    // The delegates and the driver must outlive the updater; the driver may be null (nothing
    // is shown).
    Updater(Settings settings, UpdaterDelegate& delegate, UpdaterUserInterfaceDelegate& userInterface,
            UpdateUserDriver* driver, QObject* parent = nullptr);
    ~Updater() override;

    // Starts the schedule; once only. Without a feed address it logs that and checks nothing.
    void start();
    bool started() const { return started_; }

    // Whether a check can be started now: started, a feed configured, no check running.
    bool canCheckForUpdates() const { return canCheck_; }
    // A check the user asked for; its result is shown by the driver.
    void checkForUpdates();
    // A scheduled check, now (the schedule calls it).
    void checkForUpdatesInBackground();
    // The result window was closed: the update session ends.
    void dismissUpdateSession();

signals:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    void check(UpdateCheckKind kind);
    void finish(UpdateCheckKind kind, const std::optional<UpdateError>& error);
    void fetched(UpdateCheckKind kind, const std::vector<UpdateItem>& items);
    void setCanCheck(bool value);
    void endSession();

    const Settings settings_;
    UpdaterDelegate& delegate_;
    UpdaterUserInterfaceDelegate& userInterface_;
    UpdateUserDriver* driver_;
    std::unique_ptr<FeedFetcher> fetcher_;
    QTimer schedule_;
    bool started_ = false;
    bool canCheck_ = false;
    bool sessionOpen_ = false;
};

}  // namespace tarnovel::platform
