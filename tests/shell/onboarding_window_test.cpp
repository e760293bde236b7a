/*
 * Drives the shared OnboardingPresenter through the WindowsTest fixture and inspects the window's
 * named child widgets. Each test first switches the desktop's accessibility bus off over D-Bus,
 * then configures the presenter with a model store and shows the window. The tests cover showing
 * before configure, and following a download to ready. They check texts that depend on whether the
 * build has a model download and a crash-report address, and the permission poll and request
 * button. They also check that one window is reused until setup is finished, that both flags are
 * saved, and that the closing hint follows the shortcut.
 */
#include "diagnostics/diagnostics.hpp"
#include "shell/accessibility_permission_button.hpp"
#include "shell/onboarding_view.hpp"
#include "shell/onboarding_window.hpp"
#include "windows_test_support.hpp"
#include "platform/x11/global_shortcuts.hpp"
#include "workflow/shortcut_display.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLabel>
#include <QPushButton>

namespace tarnovel {
namespace {

// The desktop's accessibility switch, as the desktop's own settings would flip it.
bool setBusEnabled(bool enabled) {
    // A Properties.Set call on the accessibility bus's IsEnabled. It blocks for up to 2000 ms and
    // succeeds only if a normal reply, not an error, comes back.
    QDBusMessage call = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set");
    call << QString("org.a11y.Status") << QString("IsEnabled") << QVariant::fromValue(QDBusVariant(enabled));
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

class OnboardingWindowTest : public testing::WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        // Every test starts with accessibility off, so the permission row starts as not yet
        // granted.
        ASSERT_TRUE(setBusEnabled(false));
    }
    OnboardingPresenter& presenter() { return OnboardingPresenter::shared(); }
    QWidget* window() { return presenter().window(); }
    template <typename T>
    T* find(const char* name) {
        // A missing window or child is recorded as a test failure that names the widget.
        auto* found = window() ? window()->findChild<T*>(name) : nullptr;
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Checks visibility relative to the widget's own window, whether or not that window is on
    // screen.
    static bool shown(QWidget* widget) { return widget && widget->isVisibleTo(widget->window()); }
    QString closingHint() { return find<QLabel>("closingHint")->text(); }
};

TEST_F(OnboardingWindowTest, ShowingBeforeConfigureOnlyLogs) {
    presenter().show();
    EXPECT_EQ(window(), nullptr);
    // Showing before configure must create no window and log exactly once.
    EXPECT_EQ(loggedCount("[Tarnovel] onboarding presented before configure(modelStore:)"), 1u);
}

TEST_F(OnboardingWindowTest, TheFirstShowStartsTheDownloadAndTheWindowFollowsItToReady) {
    presenter().configure(store());
    presenter().show();
    ASSERT_NE(window(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    EXPECT_EQ(window()->windowTitle(), QString::fromUtf8("Welcome to Ťarnovel"));
    EXPECT_EQ(window()->size(), QSize(460, 560));
    // The download may already have advanced or finished by this check, so any of the three states
    // passes.
    EXPECT_TRUE(store().state().is(ModelState::Kind::downloading) || store().state().is(ModelState::Kind::verifying) ||
                store().state().is(ModelState::Kind::ready))
        << "coming on screen started the download: " << store().state().description();

    auto* finish = find<QPushButton>("finish");
    EXPECT_EQ(finish->text(), "Skip for Now");
    // These checks apply only while no model is ready, since a fast download may already be
    // complete.
    if (!store().readyDirectory()) {
        EXPECT_FALSE(finish->isEnabled()) << "disabled until a model is installed";
        EXPECT_EQ(closingHint(), "Setup finishes once the model has downloaded. You can leave this window open.");
    }
    ASSERT_TRUE(waitForModel(ModelState::Kind::ready));
    EXPECT_TRUE(finish->isEnabled());
    EXPECT_EQ(closingHint(),
              "The shortcut is Ctrl+Alt+Super+B. Select text in any app, press the shortcut, and watch diacritics fall into place.");
    EXPECT_EQ(find<QLabel>("headline")->text(), "Model installed") << "the model row is the store's status view";
}

// What onboarding promises follows what the build can do: a build without a model download
// says what it corrects with and lets setup finish at once; crash reports are named only when
// the build has an address to send them to.
TEST_F(OnboardingWindowTest, WhatTheWindowPromisesFollowsWhatTheBuildCanDo) {
    const auto crashSetup = [&](bool withAddress) {
        Diagnostics::Setup setup;
        // The bundle's SentryDSN is either empty or set. The test expects this to decide whether
        // crash reports are mentioned.
        setup.bundle = BundleInfo(BundleInfo::Values{{"SentryDSN", std::string(withAddress ? "key@127.0.0.1:9/1" : "")}});
        setup.stateFolder = root_ / "crash-reports";
        return setup;
    };
    {
        Diagnostics::ScopedSetup noAddress(crashSetup(false));
        ModelStore::Settings none;
        none.locations = at_;
        // A store whose expected checksum is the release's placeholder stands in this test for a
        // build without a model download. The window then lets setup finish at once.
        none.expectedSHA256 = std::string(ModelRelease::placeholderSHA256);
        store_ = std::make_unique<ModelStore>(none);
        presenter().configure(store());
        presenter().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
        EXPECT_EQ(find<QLabel>("modelHeading")->text(), "Correcting on this computer");
        EXPECT_EQ(find<QLabel>("modelText")->text(),
                  QString::fromUtf8("Ťarnovel works out which words need diacritics with its dictionary and context "
                                    "model, and does the correcting here - nothing you type or select is ever sent "
                                    "anywhere."));
        EXPECT_EQ(find<QLabel>("headline")->text(), "Corrects with its dictionary and context model");
        EXPECT_FALSE(find<QLabel>("permissionExplanation")->text().contains("crash"));
        EXPECT_EQ(closingHint(),
                  "The shortcut is Ctrl+Alt+Super+B. Select text in any app, press the shortcut, and watch diacritics fall into place.");
        auto* finish = find<QPushButton>("finish");
        EXPECT_TRUE(finish->isEnabled()) << "setup waits for no model";
        QTest::mouseClick(finish, Qt::LeftButton);
        // Finishing drops the presenter's window and records completion.
        EXPECT_EQ(window(), nullptr);
        EXPECT_TRUE(OnboardingPresenter::didCompleteOnboarding());
    }
    {
        Diagnostics::ScopedSetup address(crashSetup(true));
        store_.reset();
        presenter().configure(store());  // the fixture's store, with a download
        presenter().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
        EXPECT_EQ(find<QLabel>("modelHeading")->text(), "Download the language model");
        // The size and its unit are joined by a non-breaking space.
        EXPECT_TRUE(find<QLabel>("modelText")->text().startsWith(
            QString::fromUtf8("Ťarnovel uses an 818.2\u00a0MB language model to work out which words need diacritics. It "
                              "downloads once,")))
            << find<QLabel>("modelText")->text().toStdString();
        EXPECT_TRUE(find<QLabel>("permissionExplanation")->text().contains("The app sends anonymous crash reports"));
    }
}

TEST_F(OnboardingWindowTest, ThePermissionRowFlipsWithinAboutASecondOfTheBusTurningOn) {
    installModel();
    presenter().configure(store());
    presenter().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    auto* text = find<QLabel>("permissionText");
    auto* request = find<QPushButton>("requestPermission");
    auto* finish = find<QPushButton>("finish");
    EXPECT_EQ(text->text(), "Permission not yet granted");
    EXPECT_TRUE(shown(request));
    EXPECT_EQ(finish->text(), "Skip for Now");

    ASSERT_TRUE(setBusEnabled(true));  // switched on outside the window
    // The permission was changed outside the window, so only the window's poll can notice it. It
    // gets 5 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return text->text() == "Permission granted"; }, 5000));
    EXPECT_FALSE(shown(request));
    EXPECT_EQ(finish->text(), "Get Started");

    // Closed with the title bar's button: the poll stops.
    auto* view = static_cast<OnboardingView*>(window());
    EXPECT_TRUE(view->isPolling());
    // Closing with the title bar stops the poll but keeps the window, because closing is not
    // finishing.
    view->close();
    EXPECT_FALSE(view->isPolling());
    EXPECT_EQ(window(), view) << "closing is not finishing";
}

TEST_F(OnboardingWindowTest, TheControlTurnsTheBusOnAndSaysSo) {
    installModel();
    presenter().configure(store());
    presenter().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    auto* request = find<QPushButton>("requestPermission");
    auto* note = find<QLabel>("permissionNote");
    EXPECT_EQ(request->text(), QString::fromUtf8("Request Permission…"));
    EXPECT_FALSE(shown(note));

    QTest::mouseClick(request, Qt::LeftButton);
    // A click on the control records didRequestAccessibilityTrust in the defaults.
    EXPECT_EQ(defaults_->boolean("didRequestAccessibilityTrust"), true);
    EXPECT_TRUE(shown(note));
    EXPECT_TRUE(note->text().startsWith("Accessibility support is now on for your desktop session.")) << note->text().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return find<QLabel>("permissionText")->text() == "Permission granted"; }, 5000));
    EXPECT_FALSE(shown(request));
    EXPECT_TRUE(shown(note)) << "the restart hint stays once the control turned the support on";
}

TEST_F(OnboardingWindowTest, TheSameWindowComesBackUntilFinishedThenAFreshOne) {
    installModel();
    presenter().configure(store());
    presenter().show();
    QWidget* first = window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    presenter().show();
    EXPECT_EQ(window(), first) << "a second show brings the same window";
    first->close();
    presenter().show();
    EXPECT_EQ(window(), first) << "also after the user closed it";
    EXPECT_TRUE(first->isVisible());
    QTest::mouseClick(find<QPushButton>("requestPermission"), Qt::LeftButton);
    // Switched off again, so the next window must show the stored request together with a
    // permission that is not granted.
    ASSERT_TRUE(setBusEnabled(false));

    QPointer<QWidget> finished = first;
    // A dynamic property marks this instance. A fresh window lacks it even if it is allocated at
    // the same address.
    first->setProperty("fromBeforeFinishing", true);
    first->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(first));
    // Return activates the default button, which finishes setup.
    QTest::keyClick(first, Qt::Key_Return);  // the default button
    EXPECT_EQ(window(), nullptr);
    EXPECT_TRUE(OnboardingPresenter::didCompleteOnboarding());
    // The finished window is deleted later, not at once, so the test waits up to 3 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished.isNull(); }, 3000)) << "the finished window is dropped";

    presenter().show();
    ASSERT_NE(window(), nullptr);
    EXPECT_FALSE(window()->property("fromBeforeFinishing").isValid()) << "a new window (its address may be reused)";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    EXPECT_EQ(find<QPushButton>("requestPermission")->text(), "Request Again") << "built from the stored key";
    EXPECT_EQ(find<QLabel>("permissionText")->text(), "Permission not yet granted") << "and the current permission";

    // Both flags are on disk for the next launch.
    ASSERT_TRUE(defaults_->synchronize());
    // synchronize() writes the defaults file. A second UserDefaults opened on that file stands for
    // the next launch.
    platform::UserDefaults nextLaunch(defaults_->file());
    EXPECT_EQ(nextLaunch.boolean("didCompleteOnboarding"), true);
    EXPECT_EQ(nextLaunch.boolean("didRequestAccessibilityTrust"), true);
}

TEST_F(OnboardingWindowTest, TheClosingHintFollowsTheShortcut) {
    installModel();
    presenter().configure(store());
    presenter().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    auto& shortcuts = platform::GlobalShortcuts::shared();
    // Clearing the shortcut switches the hint to the wording without keys. Setting a new one
    // updates it while the window stays open.
    shortcuts.setShortcut("correctSelection", std::nullopt);
    EXPECT_EQ(closingHint(), "Select text in any app, press your shortcut, and watch diacritics fall into place.");
    shortcuts.setShortcut("correctSelection", platform::KeyCombination::fromText("Ctrl+Alt+K"));
    EXPECT_EQ(closingHint(),
              "The shortcut is Ctrl+Alt+K. Select text in any app, press the shortcut, and watch diacritics fall into place.");
}

}  // namespace
}  // namespace tarnovel
