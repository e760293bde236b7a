/*
 * Runs update checks. A QTimer fires once after firstCheckDelay and then every checkInterval, each
 * time running a scheduled check, and checkForUpdates runs a user check. A check that passes the
 * guards asks the delegate, fetches through the owned FeedFetcher, and ends with one
 * didFinishUpdateCycle. The driver shows every result of a user check, and an update found by a
 * scheduled check only when the interface has no gentle reminders. sessionOpen_ records an update
 * offer that is still open, so willFinishUpdateSession is called once per offer.
 */
#include "platform/update/updater.hpp"

#include "platform/log/system_log.hpp"
#include "platform/update/feed_fetcher.hpp"
#include "platform/update/update_feed.hpp"

namespace tarnovel::platform {

Updater::Updater(Settings settings, UpdaterDelegate& delegate, UpdaterUserInterfaceDelegate& userInterface,
                 UpdateUserDriver* driver, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      delegate_(delegate),
      userInterface_(userInterface),
      driver_(driver),
      fetcher_(std::make_unique<FeedFetcher>(settings_.transfer)) {
    schedule_.setSingleShot(true);
    // After a single-shot timeout the timer is inactive, so it is started once as a repeating
    // timer. Later timeouts find it active and leave it running.
    connect(&schedule_, &QTimer::timeout, this, [this] {
        // After the first check the schedule repeats at the interval.
        schedule_.setSingleShot(false);
        schedule_.setInterval(settings_.checkInterval);
        if (!schedule_.isActive()) schedule_.start();
        checkForUpdatesInBackground();
    });
}

Updater::~Updater() = default;

void Updater::start() {
    if (started_) return;
    started_ = true;
    // Without a feed canCheck_ stays false, and check returns at once for every call.
    if (settings_.feedURL.empty()) {
        SystemLog::write("[Tarnovel] no update feed is configured; update checks are off");
        return;
    }
    schedule_.setInterval(settings_.firstCheckDelay);
    schedule_.start();
    setCanCheck(true);
}

void Updater::checkForUpdates() { check(UpdateCheckKind::userInitiated); }

void Updater::checkForUpdatesInBackground() { check(UpdateCheckKind::scheduled); }

void Updater::check(UpdateCheckKind kind) {
    // A check that arrives while one runs is dropped without a didFinishUpdateCycle.
    if (!started_ || settings_.feedURL.empty() || fetcher_->isFetching()) return;
    // A refusal ends the cycle before canCheck or the window is touched.
    if (auto refusal = delegate_.mayPerformCheck(kind)) {
        delegate_.didFinishUpdateCycle(kind, refusal);
        return;
    }
    setCanCheck(false);
    if (kind == UpdateCheckKind::userInitiated) {
        // The user's check replaces what an earlier one left open; its window shows anew.
        endSession();
        if (driver_) driver_->showChecking();
    }
    // The callback runs on this thread through the fetcher's queued call. canCheck is restored
    // before the result is reported, so delegates already see that a new check may start.
    fetcher_->fetch(settings_.feedURL, [this, kind](FeedFetcher::Result result) {
        setCanCheck(true);
        if (auto* error = std::get_if<UpdateError>(&result))
            finish(kind, *error);
        else
            fetched(kind, std::get<std::vector<UpdateItem>>(result));
    });
}

void Updater::fetched(UpdateCheckKind kind, const std::vector<UpdateItem>& items) {
    const auto update = UpdateFeed::newest(items, settings_.currentVersion);
    if (!update) {
        finish(kind, UpdateError::of(UpdateErrorCode::noUpdateFound));
        return;
    }
    const bool userInitiated = kind == UpdateCheckKind::userInitiated;
    // A scheduled find is put in front of the user only when the interface has no gentle
    // reminders. sessionOpen_ is set either way, so a later find or a user check still ends the
    // session.
    const bool willShow = userInitiated || !userInterface_.supportsGentleScheduledUpdateReminders();
    endSession();  // a newer find replaces the one offered before
    sessionOpen_ = true;
    userInterface_.willHandleShowingUpdate(willShow, *update, userInitiated);
    if (willShow && driver_) {
        driver_->showUpdateFound(*update);
        userInterface_.didGiveUserAttentionToUpdate(*update);
    }
    delegate_.didFinishUpdateCycle(kind, std::nullopt);
}

void Updater::finish(UpdateCheckKind kind, const std::optional<UpdateError>& error) {
    // The driver shows only user checks: noUpdateFound shows the up-to-date view, and any other
    // error shows a failure.
    if (kind == UpdateCheckKind::userInitiated && driver_ && error) {
        if (error->code == UpdateErrorCode::noUpdateFound)
            driver_->showUpToDate(settings_.currentVersion);
        else
            driver_->showFailure(*error);
    }
    delegate_.didFinishUpdateCycle(kind, error);
}

void Updater::dismissUpdateSession() { endSession(); }

void Updater::endSession() {
    if (!sessionOpen_) return;
    sessionOpen_ = false;
    userInterface_.willFinishUpdateSession();
}

void Updater::setCanCheck(bool value) {
    // Emits only on a real change, so repeated calls with the same value stay silent.
    if (canCheck_ == value) return;
    canCheck_ = value;
    emit canCheckForUpdatesChanged(value);
}

}  // namespace tarnovel::platform
