#pragma once

#include "engine/bcs_variant.hpp"
#include "platform/autostart/login_item.hpp"
#include "shell/app_language.hpp"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace tarnovel {

// The user's preferences: the language variant used for correction, the interface language
// and the consent to crash reporting are kept in the standard user defaults; launch at login
// is not stored but mirrors the application's autostart entry. Main thread only.
//
// Created once at start-up; reads and migrates the stored values without writing anything
// else back, but for the hold on crash reporting when the stored values were lost. Each published property has its changed signal, emitted on every write.
class AppSettings final : public QObject {
    Q_OBJECT

public:
    // The user-defaults keys written here.
    struct Keys {
        static constexpr const char* selectedVariant = "selectedVariant";
        static constexpr const char* appLanguage = "appLanguage";
        static constexpr const char* crashReportingEnabled = "crashReportingEnabled";
        static constexpr const char* crashReportingHeld = "crashReportingHeldUntilOnboarding";
    };

    // Over the standard user defaults and the application's autostart entry.
    explicit AppSettings(QObject* parent = nullptr);
    // Over the standard user defaults and `loginItem` (tests use a fake or an entry in a
    // temporary folder).
    explicit AppSettings(std::unique_ptr<platform::LoginItem> loginItem, QObject* parent = nullptr);
    ~AppSettings() override;

    // Stored on every assignment, also of the same value.
    BCSVariant selectedVariant() const { return selectedVariant_; }
    void setSelectedVariant(BCSVariant variant);

    // Stored only when it changes. Takes effect at the next launch.
    AppLanguage language() const { return language_; }
    void setLanguage(AppLanguage language);
    // The interface language in force since this launch.
    AppLanguage launchLanguage() const { return launchLanguage_; }
    bool languageNeedsRestart() const { return language_ != launchLanguage_; }

    // Every assignment stores the flag, starts or stops crash reporting and tells the
    // session marker, also when it does not change.
    bool crashReportingEnabled() const { return crashReportingEnabled_; }
    void setCrashReportingEnabled(bool enabled);
    // True after the stored preferences were lost to a file that could not be used: the
    // user's opt-out cannot be known then, so no crash report leaves until onboarding (shown
    // again, since its completion was lost too) is finished, or the consent is set anew.
    // Stored, so that it outlasts a quit before then.
    bool crashReportingHeld() const { return crashReportingHeld_; }
    // Whether crash reports may be sent now: the consent, unless it is held.
    bool sendsCrashReports() const { return crashReportingEnabled_ && !crashReportingHeld_; }

    // Assigning registers or unregisters the autostart entry; afterwards the value shows the
    // real registration again (a failed change flips it back).
    bool launchAtLogin() const { return launchAtLogin_; }
    void setLaunchAtLogin(bool enabled);
    // Always false on this desktop; kept for the settings window's general shape.
    bool launchAtLoginNeedsApproval() const { return launchAtLoginNeedsApproval_; }
    // Why the last change of launch at login failed; none after a success.
    const std::optional<QString>& launchAtLoginError() const { return launchAtLoginError_; }

    // Re-reads the autostart entry without side effects (the settings window calls it once a
    // second while it is open, so that a change made elsewhere shows).
    void syncFromService();

    // Rewrites stored variant values of earlier versions ("bs", "hr" -> "ije", "sr" -> "eka",
    // any other unknown text -> "ije") in `defaults`.
    static void migrateVariantIfNeeded(platform::UserDefaults& defaults);

signals:
    void selectedVariantChanged();
    void languageChanged();
    void crashReportingEnabledChanged();
    void launchAtLoginChanged();
    void launchAtLoginNeedsApprovalChanged();
    void launchAtLoginErrorChanged();

private:
    void releaseCrashReporting();
    void applyLaunchAtLogin(bool wanted);
    void setLaunchAtLoginError(std::optional<QString> error);

    std::unique_ptr<platform::LoginItem> loginItem_;
    BCSVariant selectedVariant_ = BCSVariant::ijekavica;
    AppLanguage language_ = AppLanguage::system;
    AppLanguage launchLanguage_ = AppLanguage::system;
    bool crashReportingEnabled_ = true;
    bool crashReportingHeld_ = false;
    bool launchAtLogin_ = false;
    bool launchAtLoginNeedsApproval_ = false;
    std::optional<QString> launchAtLoginError_;
    bool isSyncingLaunchAtLogin_ = false;
};

}  // namespace tarnovel
