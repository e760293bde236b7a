/*
 * Tests AppSettings: how it reads stored values and defaults, how it migrates old variant values,
 * when a language choice needs a restart, how the crash-reporting consent drives Diagnostics and
 * the session marker, and how it turns the launch-at-login switch into calls on a login item. The
 * fixture gives each test a fresh UserDefaults in a temporary folder, wraps it in a
 * UserDefaults::ScopedStandard, and records every key written to it, so tests can count the writes
 * AppSettings makes. FakeLoginItem replays a LoginItemScript that the test owns. The test changes
 * that script between calls and then checks the calls made on it.
 */
#include "shell/app_settings.hpp"

#include "diagnostics/diagnostics.hpp"
#include "diagnostics/diagnostics_test_support.hpp"
#include "diagnostics/session_marker.hpp"
#include "platform/autostart/autostart_entry.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/log/system_log.hpp"
#include "shell/onboarding_window.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <fstream>
#include <functional>

namespace tarnovel {
namespace {

using platform::LoginItemStatus;
using platform::UserDefaults;
using testing::TempFolder;

// A login item whose status and failures a test sets, counting the calls made on it.
struct LoginItemScript {
    // What status() reports. registerItem and unregisterItem change it only when they succeed, so
    // a scripted failure leaves the status where it was.
    LoginItemStatus status = LoginItemStatus::notRegistered;
    // When set, registerItem returns this text as its failure and leaves the status unchanged. The
    // call is still counted.
    std::optional<std::string> registerFailure;
    std::optional<std::string> unregisterFailure;
    // The status after a successful register (enabled unless the item needs approval).
    LoginItemStatus registeredStatus = LoginItemStatus::enabled;
    // These count every call, failed ones included, so a test can tell whether AppSettings asked
    // the item at all.
    int registers = 0;
    int unregisters = 0;
};

// Keeps a reference to the script, not a copy, so the script must outlive every AppSettings built
// over this fake. A test's edits to the script are seen by the fake's next call.
class FakeLoginItem final : public platform::LoginItem {
public:
    explicit FakeLoginItem(LoginItemScript& script) : script_(script) {}
    // Reads the script on each call, so a status the test changes between calls shows up at the
    // next read or sync.
    LoginItemStatus status() const override { return script_.status; }
    std::optional<std::string> registerItem() override {
        ++script_.registers;
        if (script_.registerFailure) return script_.registerFailure;
        script_.status = script_.registeredStatus;
        return std::nullopt;
    }
    std::optional<std::string> unregisterItem() override {
        ++script_.unregisters;
        if (script_.unregisterFailure) return script_.unregisterFailure;
        script_.status = LoginItemStatus::notRegistered;
        return std::nullopt;
    }

private:
    LoginItemScript& script_;
};

// A standard store in a temporary folder, counting its writes.
class SettingsTest : public ::testing::Test {
protected:
    // Every write to the store emits changed with its key, and the key is appended to writes each
    // time. A key written twice appears twice, which the counts below rely on.
    SettingsTest() {
        QObject::connect(&store, &UserDefaults::changed, [this](const QString& key) { writes << key; });
    }

    // Each call builds a new AppSettings over the fixture's store and script, as a new launch
    // would. It reads whatever the store holds at that moment.
    std::unique_ptr<AppSettings> makeSettings() {
        return std::make_unique<AppSettings>(std::make_unique<FakeLoginItem>(login));
    }

    // Member order matters. The folder must exist before the store opens a file in it, and the
    // store must exist before it is made standard. Destruction runs in reverse, so the standard
    // scope ends before the store and the folder goes last.
    TempFolder folder;
    UserDefaults store{folder.path() / "defaults.json"};
    UserDefaults::ScopedStandard standard{store};
    LoginItemScript login;
    QStringList writes;
};

TEST_F(SettingsTest, EachKeyReadsItsStoredValueOrItsDefaultWithoutWritingAnything) {
    struct Case {
        const char* name;
        std::function<void(UserDefaults&)> stored;
        BCSVariant variant;
        AppLanguage language;
        bool consent;
    };
    const auto ije = BCSVariant::ijekavica;
    const auto system = AppLanguage::system;
    // Unusable values fall back to the defaults: ijekavica, the system language and consent on. A
    // consent stored as text or as a number counts as unusable, even "false" or 0.
    const Case cases[] = {
        {"nothing stored", [](UserDefaults&) {}, ije, system, true},
        {"ije", [](UserDefaults& d) { d.setText("selectedVariant", "ije"); }, ije, system, true},
        // Stored but not offered: read as ijekavica, left stored.
        {"eka", [](UserDefaults& d) { d.setText("selectedVariant", "eka"); }, ije, system, true},
        {"variant of the wrong type", [](UserDefaults& d) { d.setInteger("selectedVariant", 1); }, ije, system, true},
        {"en", [](UserDefaults& d) { d.setText("appLanguage", "en"); }, ije, AppLanguage::english, true},
        {"bs", [](UserDefaults& d) { d.setText("appLanguage", "bs"); }, ije, AppLanguage::bosnian, true},
        {"system", [](UserDefaults& d) { d.setText("appLanguage", "system"); }, ije, system, true},
        {"a language code", [](UserDefaults& d) { d.setText("appLanguage", "de"); }, ije, system, true},
        {"language of the wrong type", [](UserDefaults& d) { d.setTextList("appLanguage", {"bs"}); }, ije, system,
         true},
        {"consent off", [](UserDefaults& d) { d.setBoolean("crashReportingEnabled", false); }, ije, system, false},
        {"consent on", [](UserDefaults& d) { d.setBoolean("crashReportingEnabled", true); }, ije, system, true},
        {"consent as text", [](UserDefaults& d) { d.setText("crashReportingEnabled", "false"); }, ije, system, true},
        {"consent as number", [](UserDefaults& d) { d.setInteger("crashReportingEnabled", 0); }, ije, system, true},
        {"all three, one unusable",
         [](UserDefaults& d) {
             d.setText("selectedVariant", "ije");
             d.setText("appLanguage", "xx");
             d.setBoolean("crashReportingEnabled", false);
         },
         ije, system, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The store is shared by all cases, so each case first removes the three keys. Otherwise
        // one case's values would leak into the next.
        for (const char* key : {"selectedVariant", "appLanguage", "crashReportingEnabled"}) store.remove(key);
        c.stored(store);
        // Taken after the case stores its values, so a stored "eka" must still read "eka" after
        // construction, even though it is read as ijekavica.
        const auto before = store.text("selectedVariant");
        // Cleared after the case's own writes, so only writes made by AppSettings or its getters
        // are counted.
        writes.clear();

        const auto settings = makeSettings();
        EXPECT_EQ(settings->selectedVariant(), c.variant);
        EXPECT_EQ(settings->language(), c.language);
        // With no change since construction, the launch language equals the chosen one and no
        // restart is pending.
        EXPECT_EQ(settings->launchLanguage(), c.language);
        EXPECT_FALSE(settings->languageNeedsRestart());
        EXPECT_EQ(settings->crashReportingEnabled(), c.consent);
        EXPECT_TRUE(writes.isEmpty()) << writes.join(',').toStdString();
        EXPECT_EQ(store.text("selectedVariant"), before);
    }
}

// Construction rewrites old or unknown values: "bs" and "hr" become "ije", "sr" becomes "eka", and
// anything else, even "", becomes "ije". Values already current, and an absent key, are left alone
// without a write.
TEST_F(SettingsTest, OldVariantValuesAreMigratedAtCreation) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> after;
        bool written;
    };
    const Case cases[] = {
        {"bs", "ije", true}, {"hr", "ije", true},  {"sr", "eka", true},   {"ije", "ije", false},
        {"eka", "eka", false}, {"xyz", "ije", true}, {"", "ije", true}, {std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(absent)"));
        store.remove("selectedVariant");
        if (c.stored) store.setText("selectedVariant", *c.stored);
        writes.clear();
        const auto settings = makeSettings();
        // text returns nullopt for an absent key, so the absent case checks that construction did
        // not create the key.
        EXPECT_EQ(store.text("selectedVariant"), c.after);
        EXPECT_EQ(writes.contains("selectedVariant"), c.written);
        // "sr" becomes "eka", which is not offered: ijekavica is in force.
        EXPECT_EQ(settings->selectedVariant(), BCSVariant::ijekavica);
    }
}

// Unlike the language, an unchanged variant is still written and signalled. Two equal calls give
// two writes and two signals.
TEST_F(SettingsTest, AssigningTheVariantStoresItEveryTime) {
    const auto settings = makeSettings();
    QSignalSpy changed(settings.get(), &AppSettings::selectedVariantChanged);
    settings->setSelectedVariant(BCSVariant::ijekavica);
    settings->setSelectedVariant(BCSVariant::ijekavica);
    EXPECT_EQ(writes.count("selectedVariant"), 2);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(store.text("selectedVariant"), "ije");
    settings->setSelectedVariant(BCSVariant::ekavica);
    EXPECT_EQ(store.text("selectedVariant"), "eka");
    EXPECT_EQ(settings->selectedVariant(), BCSVariant::ekavica);
}

// "de" is read as system, so the launch language is system. Any other choice needs a restart until
// system is chosen again. The restart flag is cleared then, even though the store now holds
// "system" rather than "de".
TEST_F(SettingsTest, ChoosingALanguageStoresItAndNeedsARestartUntilTheLaunchLanguageIsBack) {
    store.setText("appLanguage", "de");  // read as system
    const auto settings = makeSettings();
    QSignalSpy changed(settings.get(), &AppSettings::languageChanged);
    writes.clear();

    settings->setLanguage(AppLanguage::bosnian);
    EXPECT_EQ(store.text("appLanguage"), "bs");
    EXPECT_TRUE(settings->languageNeedsRestart());
    EXPECT_EQ(settings->launchLanguage(), AppLanguage::system);
    EXPECT_EQ(changed.count(), 1);

    // The same choice again writes nothing.
    settings->setLanguage(AppLanguage::bosnian);
    // Only the first choice of bosnian wrote, and it emitted one signal.
    EXPECT_EQ(writes.count("appLanguage"), 1);
    EXPECT_EQ(changed.count(), 1);

    settings->setLanguage(AppLanguage::english);
    EXPECT_EQ(store.text("appLanguage"), "en");
    EXPECT_TRUE(settings->languageNeedsRestart());

    settings->setLanguage(AppLanguage::system);
    EXPECT_EQ(store.text("appLanguage"), "system");
    EXPECT_FALSE(settings->languageNeedsRestart());
    // Three writes in all: "bs", "en" and "system". The repeated "bs" was dropped.
    EXPECT_EQ(writes.count("appLanguage"), 3);
    EXPECT_EQ(changed.count(), 3);
}

// With a reporting address configured (a loopback endpoint), the switch starts and stops the
// crash-reporting client at once and keeps the session marker's copy of the consent.
TEST_F(SettingsTest, TheConsentStartsAndStopsCrashReportingAndTellsTheSessionMarker) {
    // Static because QCoreApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "app-settings-test";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    testing::LoopbackEndpoint endpoint;
    // The loopback endpoint and this setup are what let Diagnostics::start actually run the client
    // in this test.
    Diagnostics::ScopedSetup setup(testing::setupFor(endpoint, folder));

    const auto settings = makeSettings();
    ASSERT_TRUE(settings->crashReportingEnabled());
    // The test starts the client from the stored consent, as a launch would. From here on only the
    // settings' setter starts or stops it.
    Diagnostics::start(settings->crashReportingEnabled());
    ASSERT_TRUE(Diagnostics::isRunning());
    QSignalSpy changed(settings.get(), &AppSettings::crashReportingEnabledChanged);

    settings->setCrashReportingEnabled(false);
    EXPECT_FALSE(Diagnostics::isRunning());
    EXPECT_FALSE(settings->crashReportingEnabled());
    EXPECT_EQ(store.boolean("crashReportingEnabled"), false);
    EXPECT_EQ(store.boolean(SessionMarker::Keys::reportingEnabled), false);

    // The same value again repeats every step.
    writes.clear();
    // Repeating the same consent writes both keys again, once each, so the marker's copy is
    // refreshed even when nothing changed.
    settings->setCrashReportingEnabled(false);
    EXPECT_EQ(writes.count("crashReportingEnabled"), 1);
    EXPECT_EQ(writes.count(SessionMarker::Keys::reportingEnabled), 1);

    settings->setCrashReportingEnabled(true);
    EXPECT_TRUE(Diagnostics::isRunning());
    EXPECT_EQ(store.boolean("crashReportingEnabled"), true);
    EXPECT_EQ(store.boolean(SessionMarker::Keys::reportingEnabled), true);
    // Three signals: false, the repeated false, and true. Each setter call emits.
    EXPECT_EQ(changed.count(), 3);

    // A new launch reads the stored consent.
    settings->setCrashReportingEnabled(false);
    // A fresh AppSettings over the same store reads the stored false.
    EXPECT_FALSE(makeSettings()->crashReportingEnabled());
}

// After the defaults file becomes unreadable, the earlier "off" is lost. Reporting is held off
// until the user either finishes onboarding or sets the consent again.
TEST(AppSettingsAfterLostPreferences, NoCrashReportLeavesUntilOnboardingIsFinishedOrTheConsentIsSetAgain) {
    static int argc = 1;
    static char name[] = "app-settings-test";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    struct Case {
        const char* name;
        std::function<void(AppSettings&, UserDefaults&)> settle;
        bool sendsAfterwards;
    };
    const Case cases[] = {
        {"onboarding finished",
         [](AppSettings&, UserDefaults& d) { d.setBoolean(OnboardingPresenter::Keys::didCompleteOnboarding, true); }, true},
        {"consent switched off in Settings", [](AppSettings& s, UserDefaults&) { s.setCrashReportingEnabled(false); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        testing::LoopbackEndpoint endpoint;
        Diagnostics::ScopedSetup setup(testing::setupFor(endpoint, folder));
        const auto file = folder.path() / "defaults.json";
        // The user had switched crash reports off; one bad byte later the file cannot be read.
        std::ofstream(file) << R"({"crashReportingEnabled": fals)";
        LoginItemScript login;
        // Two launches both keep holding reports. The hold is not undone by simply launching again
        // over the store that the first launch saved.
        for (int launch = 0; launch < 2; ++launch) {
            SCOPED_TRACE(launch == 0 ? "the launch that found the file unusable" : "a launch before setup was finished");
            UserDefaults store(file);
            UserDefaults::ScopedStandard standard(store);
            AppSettings settings(std::make_unique<FakeLoginItem>(login));
            EXPECT_TRUE(settings.crashReportingHeld());
            EXPECT_FALSE(settings.sendsCrashReports());
            Diagnostics::start(settings.sendsCrashReports());
            EXPECT_FALSE(Diagnostics::isRunning());
            // Saves this launch's store, so the next UserDefaults on the same file reads what this
            // launch stored.
            ASSERT_TRUE(store.synchronize());
        }
        UserDefaults store(file);
        UserDefaults::ScopedStandard standard(store);
        AppSettings settings(std::make_unique<FakeLoginItem>(login));
        // In the onboarding case only the store is written, with no call on the settings.
        // Diagnostics running afterwards shows that AppSettings reacts to that store change.
        c.settle(settings, store);
        EXPECT_FALSE(settings.crashReportingHeld());
        EXPECT_EQ(settings.sendsCrashReports(), c.sendsAfterwards);
        EXPECT_EQ(Diagnostics::isRunning(), c.sendsAfterwards);
        EXPECT_EQ(store.boolean(SessionMarker::Keys::reportingEnabled), c.sendsAfterwards);
        // Once the hold ends, its key is removed from the store rather than set to false.
        EXPECT_FALSE(store.contains(AppSettings::Keys::crashReportingHeld));
        // Finishing onboarding after the consent was set changes nothing.
        store.setBoolean(OnboardingPresenter::Keys::didCompleteOnboarding, true);
        EXPECT_EQ(Diagnostics::isRunning(), c.sendsAfterwards);
        ASSERT_TRUE(store.synchronize());
        UserDefaults next(file);
        UserDefaults::ScopedStandard nextStandard(next);
        // A launch after saving gets the settled result, without the hold.
        EXPECT_EQ(AppSettings(std::make_unique<FakeLoginItem>(login)).sendsCrashReports(), c.sendsAfterwards);
    }
}

// Whatever was wanted, the switch ends showing the registration the login item reports. A failure
// shows the wanted value first, then flips back, sets an error and logs one line.
TEST_F(SettingsTest, TheLaunchAtLoginSwitchEndsShowingTheRealRegistration) {
    struct Case {
        const char* name;
        LoginItemStatus status;
        bool wanted;
        std::optional<std::string> registerFailure, unregisterFailure;
        int registers, unregisters;
        bool shown;
        bool needsApproval;
        bool failed;
    };
    using S = LoginItemStatus;
    // An empty optional means success, and "denied" is the failure text returned by the fake.
    const std::optional<std::string> ok;
    const std::optional<std::string> denied = "denied";
    const Case cases[] = {
        {"register", S::notRegistered, true, ok, ok, 1, 0, true, false, false},
        {"register what is not found", S::notFound, true, ok, ok, 1, 0, true, false, false},
        {"register again while it needs approval", S::requiresApproval, true, ok, ok, 1, 0, true, true, false},
        {"already on", S::enabled, true, ok, ok, 0, 0, true, false, false},
        {"unregister", S::enabled, false, ok, ok, 0, 1, false, false, false},
        {"unregister while it needs approval", S::requiresApproval, false, ok, ok, 0, 1, false, false, false},
        {"already off", S::notRegistered, false, ok, ok, 0, 0, false, false, false},
        {"registering fails", S::notRegistered, true, denied, ok, 1, 0, false, false, true},
        {"unregistering fails", S::enabled, false, ok, denied, 0, 1, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's script is shared by all cases, so it is reset to the defaults before each
        // one.
        login = LoginItemScript{};
        login.status = c.status;
        login.registerFailure = c.registerFailure;
        login.unregisterFailure = c.unregisterFailure;
        // An item that already needs approval keeps needing it after a successful register, as in
        // the third case.
        if (c.status == S::requiresApproval) login.registeredStatus = S::requiresApproval;
        const auto settings = makeSettings();
        // At construction the switch is on for enabled or requiresApproval, and off for
        // notRegistered or notFound.
        EXPECT_EQ(settings->launchAtLogin(), c.status == S::enabled || c.status == S::requiresApproval);
        EXPECT_EQ(settings->launchAtLoginNeedsApproval(), c.status == S::requiresApproval);
        QSignalSpy shownChanged(settings.get(), &AppSettings::launchAtLoginChanged);
        QSignalSpy errorChanged(settings.get(), &AppSettings::launchAtLoginErrorChanged);
        std::vector<std::string> log;
        // Captures system log lines for this case only, so the failure cases can check the exact
        // single line.
        SystemLog::ScopedSink sink([&](std::string_view line) { log.emplace_back(line); });

        settings->setLaunchAtLogin(c.wanted);
        EXPECT_EQ(login.registers, c.registers);
        EXPECT_EQ(login.unregisters, c.unregisters);
        EXPECT_EQ(settings->launchAtLogin(), c.shown);
        EXPECT_EQ(settings->launchAtLoginNeedsApproval(), c.needsApproval);
        // The wanted value first, then the real one.
        EXPECT_EQ(shownChanged.count(), 2);
        // At least one change of the error signal, even on success, where the error is cleared.
        EXPECT_GE(errorChanged.count(), 1);
        if (c.failed) {
            EXPECT_EQ(settings->launchAtLoginError(), QString("denied"));
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0], "[Tarnovel] launch-at-login toggle failed: denied");
            // A later success clears it.
            login.registerFailure.reset();
            login.unregisterFailure.reset();
            // The same wanted value again, now succeeding: the switch shows it and the earlier
            // error is cleared.
            settings->setLaunchAtLogin(c.wanted);
            EXPECT_EQ(settings->launchAtLogin(), c.wanted);
            EXPECT_EQ(settings->launchAtLoginError(), std::nullopt);
        } else {
            EXPECT_EQ(settings->launchAtLoginError(), std::nullopt);
            EXPECT_TRUE(log.empty());
        }
        // Nothing of it is stored.
        EXPECT_FALSE(writes.contains("launchAtLogin"));
    }
}

// syncFromService only re-reads the item's status and updates the switch. It never registers or
// unregisters to restore what was wanted.
TEST_F(SettingsTest, ReReadingTheLoginItemChangesNothingButTheSwitch) {
    const auto settings = makeSettings();
    settings->setLaunchAtLogin(true);
    ASSERT_TRUE(settings->launchAtLogin());

    // Changed elsewhere: seen at the next re-read, without registering anything back.
    login.status = LoginItemStatus::notRegistered;
    // The count is reset so the check below shows that the sync itself made no register call.
    login.registers = 0;
    settings->syncFromService();
    EXPECT_FALSE(settings->launchAtLogin());
    EXPECT_EQ(login.registers, 0);
    EXPECT_EQ(login.unregisters, 0);

    login.status = LoginItemStatus::requiresApproval;
    settings->syncFromService();
    EXPECT_TRUE(settings->launchAtLogin());
    EXPECT_TRUE(settings->launchAtLoginNeedsApproval());
    EXPECT_EQ(login.registers, 0);
}

// The real entry in a temporary XDG config folder.
TEST_F(SettingsTest, TheSwitchWritesAndRemovesTheAutostartEntryAndFlipsBackWhenItCannot) {
    // The entry goes under the test's own folder, and the program path contains a space. The entry
    // is created and deleted for real.
    const std::filesystem::path entryFile = folder.path() / "xdg" / "autostart" / "tarnovel.desktop";
    auto settings = std::make_unique<AppSettings>(
        std::make_unique<platform::AutostartEntry>(entryFile, "/opt/Tarnovel Test/tarnovel"));
    EXPECT_FALSE(settings->launchAtLogin());

    settings->setLaunchAtLogin(true);
    EXPECT_TRUE(std::filesystem::exists(entryFile));
    EXPECT_TRUE(settings->launchAtLogin());

    // The user deletes the file: seen at the next re-read.
    std::filesystem::remove(entryFile);
    settings->syncFromService();
    EXPECT_FALSE(settings->launchAtLogin());

    settings->setLaunchAtLogin(true);
    settings->setLaunchAtLogin(false);
    EXPECT_FALSE(std::filesystem::exists(entryFile));
    EXPECT_FALSE(settings->launchAtLogin());

    // A folder that cannot be written: the error, and the switch back off.
    std::filesystem::remove_all(entryFile.parent_path());
    // A regular file takes the folder's place, so writing the entry fails. The switch then returns
    // to off and the error explains why.
    std::ofstream(entryFile.parent_path()) << "a file where the folder belongs";
    settings->setLaunchAtLogin(true);
    EXPECT_FALSE(settings->launchAtLogin());
    ASSERT_TRUE(settings->launchAtLoginError().has_value());
    // Only the fixed prefix is checked. The reason after it comes from the system.
    EXPECT_TRUE(settings->launchAtLoginError()->startsWith(QString::fromUtf8("Ťarnovel could not be added to the startup applications: ")))
        << settings->launchAtLoginError()->toStdString();
}

}  // namespace
}  // namespace tarnovel
