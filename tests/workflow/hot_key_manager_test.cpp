/*
 * Tests for global shortcuts against a live X server, driven through the same GlobalShortcuts the
 * app uses. The fixture gives each test a temporary defaults file, an X11 connection and a
 * GlobalShortcuts built on both. Each test then puts a HotKeyManager and a ShortcutDisplay over
 * that shared object. It presses keys with xdotool and counts calls to `onTrigger` while pumping
 * the event loop. The defaults and the connection must exist before the shortcuts object.
 * Declaring `shortcuts_` last makes it the first member destroyed, before what it refers to.
 */
#include "workflow/hot_key_manager.hpp"

#include "desktop/desktop_testing.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/log/system_log.hpp"
#include "platform/x11/global_shortcuts.hpp"
#include "platform/x11/x11_connection.hpp"
#include "workflow/shortcut_display.hpp"
#include "workflow/shortcut_name.hpp"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tarnovel {
namespace {

using namespace std::chrono_literals;
using platform::KeyCombination;
using platform::KeyModifier;
using testing::pumpFor;
using testing::pumpUntil;
using testing::xdotool;

// Used both as the shortcut's name and as the defaults key it is stored under: the fallback test
// writes a text under this key directly and the display reads it back.
const std::string name = "correctSelection";

class ShortcutTest : public ::testing::Test {
protected:
    // The order matters: GlobalShortcuts is given `*defaults_` and the raw connection, so both
    // must already be valid, and each ASSERT stops SetUp before a null is dereferenced.
    void SetUp() override {
        testing::ensureApplication();
        ASSERT_TRUE(folder_.isValid());
        defaults_ = std::make_unique<platform::UserDefaults>(storeFile());
        connection_ = platform::X11Connection::open();
        ASSERT_NE(connection_, nullptr);
        shortcuts_ = std::make_unique<platform::GlobalShortcuts>(connection_.get(), *defaults_);
    }

    // The same path is used again to reopen the store in the persistence test, so it must not
    // depend on anything but the temporary folder.
    std::filesystem::path storeFile() const { return std::filesystem::path(folder_.path().toStdString()) / "defaults.json"; }

    // Presses `keys`; true when exactly one trigger follows.
    bool triggersOnce(const char* keys, const int& triggers) {
        // `triggers` is taken by reference so that increments made by `onTrigger` during pumping
        // are seen; a copy would never change.
        const int before = triggers;
        EXPECT_EQ(xdotool({"key", keys}), 0);
        // Waits up to 8 s for the first trigger, then 100 ms more so that a duplicate trigger
        // would also be counted. Example: before = 2, one press gives 3 and true; a double trigger
        // gives 4 and false.
        pumpUntil([&] { return triggers > before; }, 8s);
        pumpFor(100ms);
        return triggers - before == 1;
    }
    // Presses `keys`; true when no trigger follows within a short while.
    bool triggersNever(const char* keys, const int& triggers) {
        const int before = triggers;
        EXPECT_EQ(xdotool({"key", keys}), 0);
        // Only this 300 ms window is watched; a trigger arriving later would go unnoticed here.
        pumpFor(300ms);
        return triggers == before;
    }

    QTemporaryDir folder_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    std::unique_ptr<platform::X11Connection> connection_;
    std::unique_ptr<platform::GlobalShortcuts> shortcuts_;
};

TEST_F(ShortcutTest, TheDefaultShortcutTriggersOncePerPressOnlyOnceTheCallbackIsSet) {
    HotKeyManager manager(*shortcuts_);
    ShortcutDisplay display(*shortcuts_, *defaults_);
    // With no stored choice the display shows the default combination.
    EXPECT_EQ(display.keys(), QString("Ctrl+Alt+Super+B"));
    int triggers = 0;
    EXPECT_TRUE(triggersNever("ctrl+alt+super+b", triggers));  // no onTrigger yet
    // Only presses after this assignment may count.
    manager.onTrigger = [&] { ++triggers; };
    EXPECT_TRUE(triggersOnce("ctrl+alt+super+b", triggers));
    EXPECT_TRUE(triggersOnce("ctrl+alt+super+b", triggers));
}

TEST_F(ShortcutTest, ARecordedShortcutReplacesTheGrabAndTheTextChangesOnce) {
    HotKeyManager manager(*shortcuts_);
    int triggers = 0;
    manager.onTrigger = [&] { ++triggers; };
    ShortcutDisplay display(*shortcuts_, *defaults_);
    QSignalSpy changes(&display, &ShortcutDisplay::keysChanged);

    // Replacing the shortcut must release the old grab as well as take the new one, which the next
    // two checks show.
    shortcuts_->setShortcut(name, KeyCombination::of(XK_n, {KeyModifier::control, KeyModifier::shift}));
    EXPECT_EQ(display.keys(), QString("Ctrl+Shift+N"));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(triggersNever("ctrl+alt+super+b", triggers));
    EXPECT_TRUE(triggersOnce("ctrl+shift+n", triggers));

    // Other preferences, and writing the same shortcut again, do not republish.
    defaults_->setText("selectedVariant", "ije");
    defaults_->setBoolean("crashReportingEnabled", false);
    // Uppercase keysym and swapped modifier order: the test expects this to be the same
    // combination as above, so no second `keysChanged` is emitted.
    shortcuts_->setShortcut(name, KeyCombination::of(XK_N, {KeyModifier::shift, KeyModifier::control}));
    EXPECT_EQ(changes.count(), 1);

    // The choice is kept: a store opened again on the same file gives it back.
    ASSERT_TRUE(defaults_->synchronize());
    platform::UserDefaults reopened(storeFile());
    // Built without an X connection, since only the stored value is read back here.
    platform::GlobalShortcuts again(nullptr, reopened);
    // The name is declared on the new object before `shortcut(name)` is asked for.
    ShortcutName::correctSelection().declare(again);
    EXPECT_EQ(again.shortcut(name), KeyCombination::of(XK_n, {KeyModifier::control, KeyModifier::shift}));
}

TEST_F(ShortcutTest, ARemovedShortcutGivesNoneAndNoLongerTriggersUntilReset) {
    HotKeyManager manager(*shortcuts_);
    int triggers = 0;
    manager.onTrigger = [&] { ++triggers; };
    ShortcutDisplay display(*shortcuts_, *defaults_);

    // `std::nullopt` removes the shortcut rather than restoring the default; `reset` below is what
    // brings the default back.
    shortcuts_->setShortcut(name, std::nullopt);
    EXPECT_FALSE(display.keys());
    EXPECT_FALSE(shortcuts_->shortcut(name));
    EXPECT_TRUE(triggersNever("ctrl+alt+super+b", triggers));

    shortcuts_->reset(name);
    EXPECT_EQ(display.keys(), QString("Ctrl+Alt+Super+B"));
    EXPECT_TRUE(triggersOnce("ctrl+alt+super+b", triggers));
}

TEST_F(ShortcutTest, AStoredTextThatIsNoCombinationFallsBackToTheDefault) {
    // An unparsable stored text is not shown as is; the display gives the default instead.
    defaults_->setText(name, "Ctrl+Alt+Nonsense");
    ShortcutDisplay display(*shortcuts_, *defaults_);
    EXPECT_EQ(display.keys(), QString("Ctrl+Alt+Super+B"));
}

TEST_F(ShortcutTest, ACombinationHeldByAnotherClientIsReportedAndFreedLater) {
    // `other` stays open to the end of the test, so its grab is held the whole time.
    platform::DisplayHandle other(XOpenDisplay(nullptr));
    ASSERT_TRUE(other);
    // Control, Mod1 and Mod4 stand for Ctrl+Alt+Super here, the manager's default combination,
    // grabbed before the manager exists so its own grab collides.
    XGrabKey(other.get(), XKeysymToKeycode(other.get(), XK_b), ControlMask | Mod1Mask | Mod4Mask,
             DefaultRootWindow(other.get()), False, GrabModeAsync, GrabModeAsync);
    // Flushes the grab to the server so that it is in place before the manager tries to grab.
    XSync(other.get(), False);

    std::vector<std::string> lines;
    // The sink is installed before the manager is built, since the refusal is logged during
    // construction.
    SystemLog::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
    HotKeyManager manager(*shortcuts_);
    EXPECT_EQ(shortcuts_->problem(name), platform::GrabError::takenByAnotherClient);
    EXPECT_EQ(lines, std::vector<std::string>{"[Tarnovel] cannot use the shortcut Ctrl+Alt+Super+B: another "
                                              "application already uses the combination"});

    // Choosing a free combination clears the problem, and says so.
    QSignalSpy problems(shortcuts_.get(), &platform::GlobalShortcuts::problemChanged);
    shortcuts_->setShortcut(name, KeyCombination::of(XK_n, {KeyModifier::control, KeyModifier::alt, KeyModifier::super}));
    EXPECT_FALSE(shortcuts_->problem(name));
    EXPECT_EQ(problems.count(), 1);
}

}  // namespace
}  // namespace tarnovel
