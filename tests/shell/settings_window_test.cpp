/*
 * Drives the settings window through its four tabs, using an in-memory autostart entry, a trust
 * callback pair, global shortcuts on the shared X connection, and the base fixture's model store,
 * defaults and download server. SetUp builds settings, shortcuts, hot keys and the view in that
 * order, each taking references to the ones before, and TearDown destroys them in reverse so
 * nothing outlives what it refers to. Tests act through mouse and key clicks, real key events from
 * xdotool, and a second X client that checks which combinations the program holds.
 */
#include "desktop/desktop_testing.hpp"
#include "diagnostics/diagnostics.hpp"
#include "other_x_client.hpp"
#include "platform/x11/global_shortcuts.hpp"
#include "platform/x11/x11_connection.hpp"
#include "shell/app_settings.hpp"
#include "shell/settings_general_tab.hpp"
#include "shell/settings_model_tab.hpp"
#include "shell/settings_permissions_tab.hpp"
#include "shell/settings_shortcut_recorder.hpp"
#include "shell/settings_shortcut_tab.hpp"
#include "shell/settings_view.hpp"
#include "windows_test_support.hpp"
#include "workflow/hot_key_manager.hpp"
#include "workflow/shortcut_display.hpp"
#include "workflow/shortcut_name.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include <X11/keysym.h>  // keysym values only, no Xlib

namespace tarnovel {
namespace {

using platform::KeyCombination;
using platform::KeyModifier;
using Tab = SettingsView::Tab;

// The autostart entry as the tests set it, with an optional failure of the next change.
struct LoginState {
    // Starts unregistered, so the launch-at-login box is first seen unchecked.
    platform::LoginItemStatus status = platform::LoginItemStatus::notRegistered;
    std::optional<std::string> failure;
};

class FakeLoginItem final : public platform::LoginItem {
public:
    explicit FakeLoginItem(LoginState& state) : state_(state) {}
    platform::LoginItemStatus status() const override { return state_.status; }
    std::optional<std::string> registerItem() override { return change(platform::LoginItemStatus::enabled); }
    std::optional<std::string> unregisterItem() override { return change(platform::LoginItemStatus::notRegistered); }

private:
    std::optional<std::string> change(platform::LoginItemStatus to) {
        // std::exchange clears the failure as it is returned, so an armed failure breaks exactly
        // one change and leaves the status as it was; the next change succeeds.
        if (auto failure = std::exchange(state_.failure, std::nullopt)) return failure;
        state_.status = to;
        return std::nullopt;
    }
    // A reference: the LoginState must outlive this fake; the fixture's login_ does, as settings_
    // is reset first in TearDown.
    LoginState& state_;
};

// The combination the tests expect for correctSelection before any recording, shown as
// "Ctrl+Alt+Super+B".
const KeyCombination defaultShortcut = KeyCombination::of(XK_b, {KeyModifier::control, KeyModifier::alt, KeyModifier::super});

// Diagnostics with or without a crash-report address in the build (never contacted here).
Diagnostics::Setup crashSetup(bool withAddress, const std::filesystem::path& folder) {
    Diagnostics::Setup setup;
    setup.bundle = BundleInfo(BundleInfo::Values{{"SentryDSN", std::string(withAddress ? "key@127.0.0.1:9/1" : "")}});
    setup.stateFolder = folder;
    return setup;
}

class SettingsWindowTest : public testing::WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        // Kept in scope for the whole test; the test without a crash address replaces it before
        // building its own tab.
        crashSetup_.emplace(crashSetup(true, root_ / "crash-reports"));
        settings_ = std::make_unique<AppSettings>(std::make_unique<FakeLoginItem>(login_));
        // Grabs go through the shared connection to the same X server OtherXClient talks to, and
        // recorded shortcuts are written to the fixture's defaults_.
        shortcuts_ = std::make_unique<platform::GlobalShortcuts>(platform::X11Connection::shared(), *defaults_);
        hotKeys_ = std::make_unique<HotKeyManager>(*shortcuts_);
        // The first call answers whether trust is granted, the second is the prompt; both read
        // trusted_, so a test can grant trust from outside, and prompts_ counts only requests.
        AccessibilityTrustCalls trust{[this] { return trusted_; }, [this] {
                                          ++prompts_;
                                          return trusted_;
                                      }};
        view_ = std::make_unique<SettingsView>(*settings_, store(), *shortcuts_, trust);
        view_->show();
        // An ASSERT here stops the test before any step runs against a window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    }
    void TearDown() override {
        // Reverse of construction: the view refers to settings and shortcuts, and the hot key
        // manager to shortcuts.
        view_.reset();
        hotKeys_.reset();
        shortcuts_.reset();
        settings_.reset();
        crashSetup_.reset();
        WindowsTest::TearDown();
    }
    template <typename T>
    T* find(const char* name) {
        // Searches all descendants by object name; a missing child is reported as a failure with
        // its name, and the null is still returned.
        auto* found = view_->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Whether `widget` is shown within its window (not hidden itself or by a parent).
    static bool shown(QWidget* widget) { return widget && widget->isVisibleTo(widget->window()); }
    // A click on the box itself: a check box's row is wider than what it answers to.
    static void tick(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }
    // Starts a recording by clicking the field, then sends one key with the given modifiers; keys
    // that make no combination leave it recording for further clicks.
    void record(int key, Qt::KeyboardModifiers modifiers) {
        auto* recorder = view_->shortcutTab()->recorder();
        QTest::mouseClick(recorder, Qt::LeftButton);
        // Recording may begin after the click returns, so the key is sent only once the field
        // reports it, waiting up to three seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->isRecording(); }, 3000));
        QTest::keyClick(recorder, static_cast<Qt::Key>(key), modifiers);
    }

    std::optional<Diagnostics::ScopedSetup> crashSetup_;
    LoginState login_;
    bool trusted_ = false;
    int prompts_ = 0;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<platform::GlobalShortcuts> shortcuts_;
    std::unique_ptr<HotKeyManager> hotKeys_;
    std::unique_ptr<SettingsView> view_;
};

TEST_F(SettingsWindowTest, EveryTabKeepsTheTitleAndTheSize) {
    const QStringList titles{"General", "Shortcut", "Permissions", "Model"};
    ASSERT_EQ(view_->tabs()->count(), 4);
    // Tab values are cast from the index, so the order of SettingsView::Tab must match the order
    // of titles.
    for (int i = 0; i < 4; ++i) {
        view_->select(static_cast<Tab>(i));
        // Lets pending events run after the switch, so the size is read after the tab change takes
        // effect.
        QTest::qWait(20);
        EXPECT_EQ(view_->tabs()->tabText(i), titles[i]);
        EXPECT_FALSE(view_->tabs()->tabIcon(i).isNull()) << i;
        EXPECT_EQ(view_->windowTitle(), QString::fromUtf8("Ťarnovel Settings"));
        EXPECT_EQ(view_->size(), QSize(460, 380));
    }
}

TEST_F(SettingsWindowTest, TheGeneralTabWritesThePreferences) {
    auto* language = find<QComboBox>("language");
    auto* restartNote = find<QWidget>("restartNote");
    ASSERT_EQ(language->count(), 3);
    EXPECT_EQ(language->itemText(2), "Bosanski");
    EXPECT_FALSE(shown(restartNote));

    // A choice of another language is stored and asks for a restart; the one in force hides it.
    language->setFocus();
    // End picks the last of the three items, index 2, Bosnian, stored as "bs".
    QTest::keyClick(language, Qt::Key_End);
    EXPECT_EQ(settings_->language(), AppLanguage::bosnian);
    EXPECT_EQ(defaults_->text("appLanguage"), "bs");
    EXPECT_TRUE(shown(restartNote));
    // Said in the language chosen, though the window still shows the one in force.
    EXPECT_EQ(find<QLabel>("restartText")->text(), QString::fromUtf8("Ťarnovel prelazi na novi jezik pri sljedećem pokretanju."));
    EXPECT_EQ(find<QPushButton>("restartNow")->text(), "Ponovo pokreni sada");
    EXPECT_EQ(language->itemText(0), "System");
    // Up moves from index 2 to index 1, English, still not the language in force, so the note
    // stays and follows the new choice.
    QTest::keyClick(language, Qt::Key_Up);
    EXPECT_EQ(settings_->language(), AppLanguage::english);
    EXPECT_EQ(find<QLabel>("restartText")->text(), QString::fromUtf8("Ťarnovel switches to the new language when it starts again."));
    EXPECT_EQ(find<QPushButton>("restartNow")->text(), "Restart Now");
    // Home goes to index 0, System, the language in force, which hides the note again.
    QTest::keyClick(language, Qt::Key_Home);
    EXPECT_EQ(settings_->language(), AppLanguage::system);
    EXPECT_FALSE(shown(restartNote));

    auto* crash = find<QCheckBox>("crashReports");
    EXPECT_TRUE(shown(crash));
    EXPECT_EQ(find<QLabel>("crashReportsNote")->text(),
              "Crash reports say what broke, on which Linux kernel version and which processor architecture. They "
              "contain no text you have typed or corrected.");
    // Starts checked in this build with a crash address; one tick turns it off and must store
    // false.
    EXPECT_TRUE(crash->isChecked());
    tick(crash);
    EXPECT_FALSE(settings_->crashReportingEnabled());
    EXPECT_EQ(defaults_->boolean("crashReportingEnabled"), false);

    auto* launch = find<QCheckBox>("launchAtLogin");
    auto* error = find<QLabel>("launchAtLoginError");
    // The first tick registers; no failure is armed, so the status becomes enabled and no error
    // shows.
    tick(launch);
    EXPECT_EQ(login_.status, platform::LoginItemStatus::enabled);
    EXPECT_TRUE(launch->isChecked());
    EXPECT_FALSE(shown(error));

    login_.failure = "The autostart folder is not writable.";
    // This tick tries to unregister and meets the armed failure: the status stays enabled, the box
    // goes back to checked and the message is shown.
    tick(launch);
    EXPECT_EQ(login_.status, platform::LoginItemStatus::enabled);
    EXPECT_TRUE(launch->isChecked()) << "a failed change shows the real registration";
    EXPECT_TRUE(shown(error));
    EXPECT_TRUE(error->text().contains("The autostart folder is not writable.")) << error->text().toStdString();
    // The failure was used up, so this tick unregisters and the error disappears.
    tick(launch);
    EXPECT_EQ(login_.status, platform::LoginItemStatus::notRegistered);
    EXPECT_FALSE(shown(error)) << "a later success clears the error";
}

TEST_F(SettingsWindowTest, TheGeneralTabFollowsTheAutostartEntryWhileOnScreen) {
    auto* general = view_->generalTab();
    auto* launch = find<QCheckBox>("launchAtLogin");
    EXPECT_TRUE(general->isPolling());
    login_.status = platform::LoginItemStatus::enabled;  // changed outside the program
    // Polling is expected to see the change within about a second; five seconds leaves margin on a
    // slow machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return launch->isChecked(); }, 5000)) << "seen within about a second";

    view_->select(Tab::model);
    EXPECT_FALSE(general->isPolling());
    login_.status = platform::LoginItemStatus::notRegistered;
    // Longer than the poll needs, so a check here would have seen a change if the hidden tab still
    // polled.
    QTest::qWait(1500);
    EXPECT_TRUE(launch->isChecked()) << "no poll while the tab is away";
    view_->select(Tab::general);
    // No wait: selecting the tab must read the entry before this check.
    EXPECT_FALSE(launch->isChecked()) << "read at once when the tab comes back";
    view_->close();
    EXPECT_FALSE(general->isPolling());
}

TEST_F(SettingsWindowTest, ARecordedShortcutIsHeldAtOnceAndTheOldOneLetGo) {
    testing::OtherXClient other;
    ASSERT_TRUE(other.connected());
    // isFree tries its own grab; failing shows this process already holds the default after SetUp.
    ASSERT_FALSE(other.isFree(defaultShortcut)) << "the default is held from the start";
    view_->select(Tab::shortcut);
    auto* recorder = view_->shortcutTab()->recorder();
    EXPECT_EQ(recorder->text(), "Ctrl+Alt+Super+B");

    // Keys that make no combination leave the field recording.
    record(Qt::Key_K, Qt::NoModifier);
    QTest::keyClick(recorder, Qt::Key_K, Qt::ShiftModifier);
    EXPECT_TRUE(recorder->isRecording());
    QTest::keyClick(recorder, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(recorder->isRecording());

    const auto chosen = KeyCombination::of(XK_k, {KeyModifier::control, KeyModifier::alt});
    EXPECT_EQ(shortcuts_->shortcut("correctSelection"), chosen);
    EXPECT_EQ(defaults_->text("correctSelection"), "Ctrl+Alt+K");
    EXPECT_EQ(recorder->text(), "Ctrl+Alt+K");
    EXPECT_TRUE(view_->shortcutTab()->error().isEmpty());
    // The other client cannot grab Ctrl+Alt+K, so the program grabbed it the moment it was
    // recorded.
    EXPECT_FALSE(other.isFree(chosen)) << "held by us now";
    EXPECT_TRUE(other.isFree(defaultShortcut)) << "the old combination was let go";

    // Real key events from the X server: the keysym comes from the server's keyboard map.
    view_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
    QTest::mouseClick(recorder, Qt::LeftButton);
    // --clearmodifiers keeps modifiers already held from being added to ctrl+alt+m.
    ASSERT_EQ(testing::xdotool({"key", "--clearmodifiers", "ctrl+alt+m"}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !recorder->isRecording(); }, 5000));
    EXPECT_EQ(defaults_->text("correctSelection"), "Ctrl+Alt+M");
    EXPECT_FALSE(other.isFree(KeyCombination::of(XK_m, {KeyModifier::control, KeyModifier::alt})));
    // Recording Ctrl+Alt+M released Ctrl+Alt+K, the combination held before it.
    EXPECT_TRUE(other.isFree(chosen));

    // Escape stops recording without a change.
    record(Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(defaults_->text("correctSelection"), "Ctrl+Alt+M");
}

TEST_F(SettingsWindowTest, AChordAnotherApplicationHoldsIsRefusedAndTheOldOneStays) {
    testing::OtherXClient other;
    ASSERT_TRUE(other.connected());
    const auto taken = KeyCombination::of(XK_j, {KeyModifier::control, KeyModifier::alt});
    // The other client takes Ctrl+Alt+J first, so the program's own grab of it fails with
    // BadAccess.
    ASSERT_TRUE(other.grab(taken));
    // Reads the current shortcut from shortcuts_ and defaults_, checked below beside the tab's own
    // text.
    ShortcutDisplay display(*shortcuts_, *defaults_);
    view_->select(Tab::shortcut);

    record(Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(shortcuts_->shortcut("correctSelection"), defaultShortcut);
    // No key in defaults_ means the default combination still applies.
    EXPECT_FALSE(defaults_->contains("correctSelection")) << "the default stays the default";
    EXPECT_EQ(view_->shortcutTab()->recorder()->text(), "Ctrl+Alt+Super+B");
    EXPECT_EQ(view_->shortcutTab()->error(),
              "Another application already uses Ctrl+Alt+J. The shortcut stays as it was; choose another combination.");
    EXPECT_FALSE(other.isFree(defaultShortcut)) << "the old combination is still held";
    // The refusal shows only in the tab; the old shortcut keeps no problem of its own.
    EXPECT_EQ(shortcuts_->problem("correctSelection"), std::nullopt);
    EXPECT_EQ(display.keys(), QString("Ctrl+Alt+Super+B"));

    // The next good recording clears the error; clearing the field removes the shortcut.
    record(Qt::Key_L, Qt::ControlModifier | Qt::MetaModifier);
    EXPECT_TRUE(view_->shortcutTab()->error().isEmpty());
    EXPECT_EQ(display.keys(), QString("Ctrl+Super+L"));
    // Clearing stores an empty string, unlike the missing key that means the default, so the
    // shortcut is removed and stays removed.
    view_->findChild<QToolButton*>("clearShortcut")->click();
    EXPECT_EQ(shortcuts_->shortcut("correctSelection"), std::nullopt);
    EXPECT_EQ(defaults_->text("correctSelection"), "");
    EXPECT_EQ(display.keys(), std::nullopt);
    EXPECT_EQ(view_->shortcutTab()->recorder()->text(), "");
    // The removed shortcut's grab is released as well.
    EXPECT_TRUE(other.isFree(KeyCombination::of(XK_l, {KeyModifier::control, KeyModifier::super})));
}

TEST_F(SettingsWindowTest, ThePermissionsTabFollowsTheTrustWhileOnScreen) {
    view_->select(Tab::permissions);
    auto* tab = view_->permissionsTab();
    auto* state = find<QLabel>("accessibilityState");
    auto* button = find<QPushButton>("requestPermission");
    EXPECT_TRUE(tab->isPolling());
    EXPECT_EQ(state->text(), "Not granted");
    EXPECT_EQ(button->text(), QString::fromUtf8("Request Permission…"));

    // One click calls the prompt callback once and records that trust was requested.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(prompts_, 1);
    EXPECT_EQ(defaults_->boolean("didRequestAccessibilityTrust"), true);
    EXPECT_EQ(button->text(), "Request Again");
    // The label waits for the poll; the click alone does not change it, even if the prompt granted
    // trust.
    EXPECT_EQ(state->text(), "Not granted") << "the control does not read the permission itself";

    trusted_ = true;  // granted outside the window
    // Set directly on the fixture, so only the tab's polling can bring this change to the label.
    EXPECT_TRUE(QTest::qWaitFor([&] { return state->text() == "Granted"; }, 5000));
    EXPECT_FALSE(shown(button));

    view_->select(Tab::general);
    EXPECT_FALSE(tab->isPolling());
    trusted_ = false;
    view_->select(Tab::permissions);
    // Trust was withdrawn while the tab was away; selecting it again reads it without a wait.
    EXPECT_EQ(state->text(), "Not granted") << "read at once when the tab comes back";
}

TEST_F(SettingsWindowTest, RemoveThenDownloadAgainEndsInTheStoresRealState) {
    view_->select(Tab::model);
    auto* tab = view_->modelTab();
    auto* remove = find<QPushButton>("removeModel");
    auto* version = find<QLabel>("modelVersion");
    EXPECT_FALSE(shown(remove)) << "nothing to remove yet";
    // The release's version shows before anything is installed.
    EXPECT_EQ(version->text(), "1.1");

    installModel();
    EXPECT_TRUE(shown(remove));
    const auto installed = *store().readyDirectory();
    // The request count taken here lets the cancelled removal prove that no new download was
    // started.
    const auto requestsBefore = server_.requests().size();

    // Cancel leaves the model where it is.
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_NE(tab->confirmation(), nullptr);
    EXPECT_EQ(tab->confirmation()->informativeText(),
              QString::fromUtf8("Ťarnovel will download 818.2\u00a0MB again and cannot correct anything until it finishes."));
    tab->confirmation()->findChild<QPushButton*>("cancelRemoval")->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return tab->confirmation() == nullptr; }, 3000));
    EXPECT_EQ(store().readyDirectory(), installed);
    EXPECT_TRUE(std::filesystem::exists(installed / "model.safetensors"));
    EXPECT_EQ(server_.requests().size(), requestsBefore);

    // Confirming removes it at once and downloads it again.
    std::vector<ModelState> states;
    // Connected before the confirmation, so the record begins with the removal and the start of
    // the new download.
    QObject::connect(&store(), &ModelStore::stateChanged, [&](const ModelState& s) { states.push_back(s); });
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_NE(tab->confirmation(), nullptr);
    tab->confirmation()->findChild<QPushButton*>("confirmRemoval")->click();
    // No wait before this check: removal and the start of the download both happen within the
    // confirm click.
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[0], ModelState::absent());
    EXPECT_TRUE(states[1].is(ModelState::Kind::downloading)) << states[1].description();
    EXPECT_FALSE(shown(remove)) << "gone as soon as the model is";
    EXPECT_FALSE(std::filesystem::exists(installed));
    ASSERT_TRUE(waitForModel(ModelState::Kind::ready));
    // The new download installs into the same directory the removed one occupied.
    EXPECT_EQ(store().readyDirectory(), installed);
    EXPECT_EQ(testing::readFile(installed / "model.safetensors"), testing::ModelArchive{}.weights);
    EXPECT_TRUE(shown(remove)) << "back once the new download is installed";
    EXPECT_EQ(version->text(), "1.1");

    // What the store shows is what the disk holds: a store started afresh agrees.
    ModelStore::Settings again;
    again.locations = at_;
    again.downloadURL = server_.url(modelRoute);
    again.expectedSHA256 = digest_;
    // A new store on the same locations, address and digest reads the disk, so matching states
    // show the window's store holds no stale view.
    ModelStore fresh(again);
    fresh.refresh();
    EXPECT_EQ(fresh.state(), store().state());
}

// A build without a crash-report address or a model download offers neither: no consent that
// would change nothing, no version, removal or download of a model that cannot exist.
TEST_F(SettingsWindowTest, ABuildWithoutACrashAddressOrAModelDownloadOffersNeither) {
    crashSetup_.reset();
    crashSetup_.emplace(crashSetup(false, root_ / "crash-reports"));
    // Built under the new setup; the fixture's view was created while the crash address was still
    // present.
    SettingsGeneralTab general(*settings_);
    EXPECT_FALSE(shown(general.findChild<QCheckBox*>("crashReports")));
    EXPECT_FALSE(shown(general.findChild<QLabel*>("crashReportsNote")));
    EXPECT_TRUE(shown(general.findChild<QCheckBox*>("launchAtLogin")));

    ModelStore::Settings none;
    none.locations = at_;
    none.expectedSHA256 = std::string(ModelRelease::placeholderSHA256);
    // No download address is set, which the tab below must treat as no model download at all.
    ModelStore unconfigured(none);
    unconfigured.refresh();
    SettingsModelTab model(unconfigured);
    model.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&model));
    EXPECT_EQ(model.findChild<QLabel*>("headline")->text(), "Corrects with its dictionary and context model");
    EXPECT_FALSE(shown(model.findChild<QPushButton*>("action"))) << "no Download that could only fail";
    EXPECT_EQ(model.findChild<QLabel*>("modelVersion"), nullptr);
    EXPECT_EQ(model.findChild<QLabel*>("removalNote"), nullptr) << "removing stops nothing here";
    EXPECT_FALSE(shown(model.removeButton()));
    // Every label is checked, so none of the tab's text may contain "TARNOVEL_".
    for (QLabel* label : model.findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains("TARNOVEL_")) << label->text().toStdString();
}

TEST_F(SettingsWindowTest, RemovingWhileTheNewDownloadRunsEndsAbsentNotInstalled) {
    view_->select(Tab::model);
    installModel();
    auto* tab = view_->modelTab();
    // The download again stalls, so the removal meets a running transfer.
    server_.stallAfter(modelRoute, 1000);
    QTest::mouseClick(find<QPushButton>("removeModel"), Qt::LeftButton);
    tab->confirmation()->findChild<QPushButton*>("confirmRemoval")->click();
    // Confirming removed the installed model and started the download; the stall keeps it in
    // progress.
    ASSERT_TRUE(store().state().is(ModelState::Kind::downloading));
    store().remove();
    EXPECT_EQ(store().state(), ModelState::absent());
    // Gives any result of the cancelled transfer time to arrive before the state is checked again.
    QTest::qWait(500);
    EXPECT_EQ(store().state(), ModelState::absent()) << "nothing of the cancelled transfer arrives late";
    EXPECT_EQ(store().readyDirectory(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(at_.installedFolder()));
}

TEST_F(SettingsWindowTest, ARemovalDuringTheInstallIgnoresItsLateResult) {
    view_->select(Tab::model);
    auto* remove = find<QPushButton>("removeModel");
    std::vector<ModelState> states;
    bool removed = false;
    bool removedWhileInstalling = false;
    QObject::connect(&store(), &ModelStore::stateChanged, [&](const ModelState& s) {
        states.push_back(s);
        // Removed on the next turn of the event loop after the install started, while the
        // archive is being checked and unpacked on its own thread.
        if (s.is(ModelState::Kind::verifying) && !removed) {
            removed = true;
            // Queued, so the removal runs on a later turn of the event loop rather than inside
            // this signal handler, while the install may still be running.
            QMetaObject::invokeMethod(&store(), [&] {
                removedWhileInstalling = store().state().is(ModelState::Kind::verifying);
                store().remove();
            }, Qt::QueuedConnection);
        }
    });
    store().startDownloadIfNeeded();
    // Up to thirty seconds for the download and the start of the install, then for the removal to
    // end the verifying state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return removed && !store().state().is(ModelState::Kind::verifying); }, 30000));
    // Without this, the test could pass with the install finished before the removal, testing
    // nothing.
    ASSERT_TRUE(removedWhileInstalling) << "the install ended before the removal";
    EXPECT_EQ(store().state(), ModelState::absent()) << store().state().description();
    // One second for the cancelled install to finish on its thread and for anything it reports to
    // arrive.
    QTest::qWait(1000);  // long enough for the cancelled install to have ended
    EXPECT_EQ(store().state(), ModelState::absent()) << "the removed install reports nothing: " << store().state().description();
    EXPECT_FALSE(std::filesystem::exists(at_.installedFolder()));
    EXPECT_FALSE(shown(remove));

    // A second download must install normally after the ignored one.
    store().startDownloadIfNeeded();
    ASSERT_TRUE(waitForModel(ModelState::Kind::ready));
    // Exactly one ready state in the whole record: the removed install never reported ready, and
    // the second install did.
    EXPECT_EQ(std::count_if(states.begin(), states.end(), [](const ModelState& s) { return s.is(ModelState::Kind::ready); }), 1)
        << "one install, the second";
    EXPECT_EQ(testing::readFile(at_.installedFolder() / "model.safetensors"), testing::ModelArchive{}.weights);
    EXPECT_TRUE(shown(remove));
}

}  // namespace
}  // namespace tarnovel
