/*
 * Keeps the user's preferences for AppSettings. The constructor migrates and reads the variant,
 * language and crash-reporting values from the standard user defaults, and reads launch at login
 * from the login item. The variant, language and consent setters write to the defaults and emit
 * their signals. A change of launch at login goes through applyLaunchAtLogin, which registers or
 * unregisters the item and then has syncFromService read the real status back;
 * isSyncingLaunchAtLogin_ keeps that read-back from being applied again. A hold on crash reporting
 * ends either with a new consent or when the defaults report onboarding as completed.
 */
#include "shell/app_settings.hpp"

#include "diagnostics/diagnostics.hpp"
#include "diagnostics/session_marker.hpp"
#include "platform/autostart/autostart_entry.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/log/system_log.hpp"
#include "shell/onboarding_window.hpp"

#include <algorithm>

namespace tarnovel {
namespace {

// Counts requiresApproval as on, so the switch shows on and turning it off unregisters the entry.
bool isOn(platform::LoginItemStatus status) {
    return status == platform::LoginItemStatus::enabled || status == platform::LoginItemStatus::requiresApproval;
}

}  // namespace

AppSettings::AppSettings(QObject* parent)
    : AppSettings(std::make_unique<platform::AutostartEntry>(platform::AutostartEntry::forApplication()), parent) {}

AppSettings::AppSettings(std::unique_ptr<platform::LoginItem> loginItem, QObject* parent)
    : QObject(parent), loginItem_(std::move(loginItem)) {
    auto& defaults = platform::UserDefaults::standard();
    // Runs before the read below, so an old stored "sr" is read as "eka" rather than dropped.
    migrateVariantIfNeeded(defaults);

    // First values, without the side effects of an assignment.
    const auto variant = BCSVariants::fromRawValue(defaults.text(Keys::selectedVariant).value_or("ije"));
    // A value that parses but is not selectable leaves the member's default, ijekavica.
    if (variant && std::ranges::find(BCSVariants::selectable, *variant) != BCSVariants::selectable.end()) {
        selectedVariant_ = *variant;
    }
    language_ = AppLanguages::stored(defaults);
    // Fixed for the life of the process; setLanguage changes only language_, so
    // languageNeedsRestart compares the two.
    launchLanguage_ = language_;
    crashReportingEnabled_ = defaults.boolean(Keys::crashReportingEnabled).value_or(true);
    // The hold is stored before it is read below, so this launch starts held as well.
    if (defaults.lostStoredValues()) {
        SystemLog::write("[Tarnovel] the preferences were reset; no crash reports are sent until setup is finished");
        defaults.setBoolean(Keys::crashReportingHeld, true);
    }
    crashReportingHeld_ = defaults.boolean(Keys::crashReportingHeld).value_or(false);
    // Fires on every key change; the hold is released only while it is held and the completed flag
    // reads true.
    connect(&defaults, &platform::UserDefaults::changed, this, [this, &defaults](const QString& key) {
        if (crashReportingHeld_ && key == OnboardingPresenter::Keys::didCompleteOnboarding &&
            defaults.boolean(OnboardingPresenter::Keys::didCompleteOnboarding).value_or(false)) {
            releaseCrashReporting();
        }
    });
    // Read directly, so the constructor emits no signals and registers nothing.
    const auto status = loginItem_->status();
    launchAtLogin_ = isOn(status);
    launchAtLoginNeedsApproval_ = status == platform::LoginItemStatus::requiresApproval;
}

AppSettings::~AppSettings() = default;

void AppSettings::migrateVariantIfNeeded(platform::UserDefaults& defaults) {
    const auto stored = defaults.text(Keys::selectedVariant);
    if (!stored) return;
    // Any other text is rewritten: "sr" becomes "eka", while "bs", "hr" or unknown text becomes
    // "ije".
    if (*stored == "ije" || *stored == "eka") return;
    defaults.setText(Keys::selectedVariant, *stored == "sr" ? "eka" : "ije");
}

void AppSettings::setSelectedVariant(BCSVariant variant) {
    selectedVariant_ = variant;
    platform::UserDefaults::standard().setText(Keys::selectedVariant, BCSVariants::rawValue(variant));
    emit selectedVariantChanged();
}

void AppSettings::setLanguage(AppLanguage language) {
    // An unchanged value is neither written nor signalled.
    if (language == language_) return;
    language_ = language;
    platform::UserDefaults::standard().setText(Keys::appLanguage, AppLanguages::rawValue(language));
    emit languageChanged();
}

void AppSettings::setCrashReportingEnabled(bool enabled) {
    // A consent given now is known: nothing is held any more.
    if (crashReportingHeld_) {
        crashReportingHeld_ = false;
        platform::UserDefaults::standard().remove(Keys::crashReportingHeld);
    }
    crashReportingEnabled_ = enabled;
    platform::UserDefaults::standard().setBoolean(Keys::crashReportingEnabled, enabled);
    Diagnostics::setConsent(enabled);
    SessionMarker::recordReportingEnabled(enabled);
    emit crashReportingEnabledChanged();
}

void AppSettings::releaseCrashReporting() {
    // Onboarding, which tells what is sent, has been finished: the consent it leaves applies.
    crashReportingHeld_ = false;
    platform::UserDefaults::standard().remove(Keys::crashReportingHeld);
    Diagnostics::setConsent(crashReportingEnabled_);
    SessionMarker::recordReportingEnabled(crashReportingEnabled_);
}

void AppSettings::setLaunchAtLogin(bool enabled) {
    launchAtLogin_ = enabled;
    emit launchAtLoginChanged();
    // While syncing, the value is only shown; applying it again would call syncFromService again
    // without end.
    if (!isSyncingLaunchAtLogin_) applyLaunchAtLogin(enabled);
}

void AppSettings::applyLaunchAtLogin(bool wanted) {
    const auto status = loginItem_->status();
    std::optional<std::string> failure;
    // Registers again when the status is requiresApproval, not only when it is off.
    if (wanted && status != platform::LoginItemStatus::enabled) {
        failure = loginItem_->registerItem();
    } else if (!wanted && isOn(status)) {
        failure = loginItem_->unregisterItem();
    }
    if (failure) {
        SystemLog::write("[Tarnovel] launch-at-login toggle failed: %s", failure->c_str());
        setLaunchAtLoginError(QString::fromStdString(*failure));
    } else {
        setLaunchAtLoginError(std::nullopt);
    }
    // Reads the real status back, so a failed change flips the shown value back.
    syncFromService();
}

void AppSettings::setLaunchAtLoginError(std::optional<QString> error) {
    launchAtLoginError_ = std::move(error);
    emit launchAtLoginErrorChanged();
}

void AppSettings::syncFromService() {
    const auto status = loginItem_->status();
    isSyncingLaunchAtLogin_ = true;
    setLaunchAtLogin(isOn(status));
    isSyncingLaunchAtLogin_ = false;
    launchAtLoginNeedsApproval_ = status == platform::LoginItemStatus::requiresApproval;
    emit launchAtLoginNeedsApprovalChanged();
}

}  // namespace tarnovel
