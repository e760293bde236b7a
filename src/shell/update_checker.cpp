/*
 * Links the application to the platform updater. The updater and its window are created on first
 * use, and this checker acts as both its delegate and its user-interface delegate. It mirrors two
 * updater states as properties with change signals: whether a check may run, and a version found
 * by a background check. Scheduled checks are refused while a model download is configured but no
 * model is installed.
 */
#include "shell/update_checker.hpp"

#include "app/app_info.hpp"
#include "models/model_store.hpp"
#include "platform/log/system_log.hpp"
#include "platform/update/update_build_settings.hpp"
#include "shell/update_window.hpp"

#include <QApplication>

namespace tarnovel {
namespace {

platform::Updater::Settings builtSettings() {
    platform::Updater::Settings settings;
    settings.feedURL = platform::UpdateBuildSettings::feedURL();
    settings.currentVersion = AppInfo::shortVersion();
    return settings;
}

}  // namespace

UpdateChecker::UpdateChecker(ModelStore& modelStore, QObject* parent)
    : UpdateChecker(modelStore, builtSettings(), parent) {}

UpdateChecker::UpdateChecker(ModelStore& modelStore, platform::Updater::Settings settings, QObject* parent)
    : QObject(parent), modelStore_(modelStore), settings_(std::move(settings)) {}

UpdateChecker::~UpdateChecker() {
    updater_.reset();  // before the window it drives
}

platform::Updater& UpdateChecker::updater() {
    if (!updater_) {
        window_ = std::make_unique<UpdateWindow>();
        // Closing the window dismisses the update session, but only once an updater exists.
        window_->onClosed = [this] {
            if (updater_) updater_->dismissUpdateSession();
        };
        platform::UpdaterDelegate& delegate = *this;
        platform::UpdaterUserInterfaceDelegate& userInterface = *this;
        // The updater keeps a pointer to `window_`, which is why the destructor resets the updater
        // first.
        updater_ = std::make_unique<platform::Updater>(settings_, delegate, userInterface, window_.get());
    }
    return *updater_;
}

void UpdateChecker::startChecking() {
    auto& u = updater();
    u.start();
    // The updater is started on every call, but the connection is made only once, so repeated
    // calls never stack duplicate handlers.
    if (following_) return;
    following_ = true;
    // The flag as it is now, then every change, for as long as the checker lives.
    const auto follow = [this](bool value) {
        // A signal is emitted only on an actual change: false to true emits once, and a repeated
        // true does nothing.
        if (canCheck_ == value) return;
        canCheck_ = value;
        emit canCheckChanged();
    };
    follow(u.canCheckForUpdates());
    connect(&u, &platform::Updater::canCheckForUpdatesChanged, this, follow);
}

void UpdateChecker::checkForUpdates() {
    // The result window comes in front of the application the user was in.
    updater().checkForUpdates();
}

QWidget* UpdateChecker::resultWindow() const { return window_.get(); }

std::optional<platform::UpdateError> UpdateChecker::mayPerformCheck(platform::UpdateCheckKind kind) {
    // Only while a model can still be installed: a build without a model download corrects
    // without one, and would otherwise never check on its own.
    if (kind == platform::UpdateCheckKind::scheduled && modelStore_.downloadConfigured() && !modelStore_.readyDirectory())
        return platform::UpdateError::of(platform::UpdateErrorCode::refused, "no language model is installed");
    return std::nullopt;
}

void UpdateChecker::didFinishUpdateCycle(platform::UpdateCheckKind, const std::optional<platform::UpdateError>& error) {
    if (!error) return;
    // Refused and no-update-found are ordinary outcomes, so only other errors reach the log.
    if (error->code == platform::UpdateErrorCode::refused || error->code == platform::UpdateErrorCode::noUpdateFound) return;
    SystemLog::write("[Tarnovel] update check failed: %s", error->description.c_str());
}

void UpdateChecker::willHandleShowingUpdate(bool, const platform::UpdateItem& update, bool userInitiated) {
    // Only background finds become pending, since a user-initiated check shows its result in the
    // window.
    if (!userInitiated) setPendingUpdate(QString::fromStdString(update.displayVersion));
}

void UpdateChecker::didGiveUserAttentionToUpdate(const platform::UpdateItem&) { setPendingUpdate(std::nullopt); }

void UpdateChecker::willFinishUpdateSession() { setPendingUpdate(std::nullopt); }

void UpdateChecker::setPendingUpdate(std::optional<QString> version) {
    // Setting the same version again, or nullopt twice, emits nothing.
    if (pendingUpdate_ == version) return;
    pendingUpdate_ = std::move(version);
    emit pendingUpdateChanged();
}

}  // namespace tarnovel
