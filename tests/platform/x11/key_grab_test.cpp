/*
 * Exercises KeyGrab against a live X server. Each test grabs Ctrl+Alt+Super+B on an X11Connection,
 * drives the keyboard with xdotool, and pumps the event loop while counting how often the handler
 * runs. The cases cover lock keys, near-miss chords, auto-repeat, a combination already grabbed by
 * another client, layout changes that move or keep the key, and releasing the grab.
 */
#include "platform/x11/key_grab.hpp"

#include "desktop/desktop_testing.hpp"
#include "platform/log/system_log.hpp"
#include "platform/x11/x11_connection.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

namespace tarnovel::platform {
namespace {

using namespace std::chrono_literals;
using testing::pumpFor;
using testing::pumpUntil;
using testing::run;
using testing::xdotool;

const KeyCombination shortcut =
    KeyCombination::of(XK_b, {KeyModifier::control, KeyModifier::alt, KeyModifier::super});

class KeyGrabTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureApplication();
        connection_ = X11Connection::open();
        ASSERT_NE(connection_, nullptr);
    }

    // The handler captures presses by reference, so the counter must outlive the returned grab.
    std::unique_ptr<KeyGrab> grab(int& presses, KeyCombination combination = shortcut) {
        return std::make_unique<KeyGrab>(connection_.get(), combination, [&presses] { ++presses; });
    }

    // Waits for a first press, then a little longer to see that no second one follows.
    static bool pressedOnce(const int& presses) {
        // Gives the first press up to 8 seconds, then pumps 150 ms more so that a second delivery
        // has time to show up.
        pumpUntil([&] { return presses >= 1; }, 8s);
        pumpFor(150ms);
        return presses == 1;
    }

    std::unique_ptr<X11Connection> connection_;
};

// Names a lock-key state together with the keys xdotool taps to reach it. PrintTo shows only the
// name in test output.
struct LockCase {
    const char* name;
    std::vector<const char*> lockKeys;
    friend void PrintTo(const LockCase& c, std::ostream* out) { *out << c.name; }
};

class KeyGrabLocks : public KeyGrabTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(KeyGrabLocks, PressCallsTheHandlerOnceWhateverLocksAreOn) {
    for (const char* key : GetParam().lockKeys) ASSERT_EQ(xdotool({"key", key}), 0);
    int presses = 0;
    auto held = grab(presses);
    // The grab must have taken hold, or the press below would test nothing.
    ASSERT_FALSE(held->error());
    ASSERT_EQ(xdotool({"key", "ctrl+alt+super+b"}), 0);
    EXPECT_TRUE(pressedOnce(presses)) << presses << " presses";
}

// The last argument names each instance after its case, such as numLock.
INSTANTIATE_TEST_SUITE_P(Locks, KeyGrabLocks,
                         ::testing::Values(LockCase{"none", {}}, LockCase{"numLock", {"Num_Lock"}},
                                           LockCase{"capsLock", {"Caps_Lock"}},
                                           LockCase{"both", {"Num_Lock", "Caps_Lock"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyGrabTest, OtherCombinationsAndPartialChordsDoNotFire) {
    int presses = 0;
    auto held = grab(presses);
    // Each of these lacks a modifier, adds Shift, or uses another letter, so none matches the
    // grabbed chord exactly.
    for (const char* keys : {"b", "ctrl+alt+b", "ctrl+alt+super+shift+b", "ctrl+alt+super+n"})
        ASSERT_EQ(xdotool({"key", keys}), 0);
    pumpFor(200ms);
    EXPECT_EQ(presses, 0);
}

TEST_F(KeyGrabTest, AHeldKeyThatRepeatsIsOnePressDeliveredOnRelease) {
    // A short repeat delay so the held key repeats many times within the test.
    ASSERT_EQ(run("xset", {"r", "rate", "30", "50"}), 0);
    int presses = 0;
    auto held = grab(presses);
    ASSERT_EQ(xdotool({"keydown", "ctrl+alt+super+b"}), 0);
    pumpFor(300ms);
    // While the chord is held, the key's repeats must not count as presses.
    EXPECT_EQ(presses, 0) << "delivered before the key was released";
    // B is let go before the modifiers, and the press is only expected after these releases.
    ASSERT_EQ(xdotool({"keyup", "b"}), 0);
    ASSERT_EQ(xdotool({"keyup", "ctrl+alt+super"}), 0);
    EXPECT_TRUE(pressedOnce(presses)) << presses << " presses";
}

TEST_F(KeyGrabTest, ACombinationHeldByAnotherClientIsReported) {
    // A second display connection plays the part of another application that holds the chord.
    DisplayHandle other(XOpenDisplay(nullptr));
    ASSERT_TRUE(other);
    const KeyCode b = XKeysymToKeycode(other.get(), XK_b);
    // Control, Mod1 (Alt) and Mod4 (Super) are where the bench's keyboard maps them.
    XGrabKey(other.get(), b, ControlMask | Mod1Mask | Mod4Mask, DefaultRootWindow(other.get()), False,
             GrabModeAsync, GrabModeAsync);
    XSync(other.get(), False);

    std::vector<std::string> lines;
    SystemLog::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
    int presses = 0;
    auto held = grab(presses);
    // Grabbing a taken combination must fail with takenByAnotherClient and write exactly one log
    // line naming the shortcut in its printed form.
    ASSERT_TRUE(held->error());
    EXPECT_EQ(*held->error(), GrabError::takenByAnotherClient);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[Tarnovel] cannot use the shortcut Ctrl+Alt+Super+B: another application already uses the combination");

    // Nothing of ours was left behind: once the other client lets go, a new grab succeeds.
    other.reset();
    auto again = grab(presses);
    EXPECT_FALSE(again->error());
}

TEST_F(KeyGrabTest, FollowsTheKeyWhenTheLayoutMovesIt) {
    int presses = 0;
    auto held = grab(presses);
    int regrabs = 0;
    // regrabbed is emitted once the grab has followed a keyboard mapping change.
    QObject::connect(held.get(), &KeyGrab::regrabbed, [&] { ++regrabs; });
    // On Dvorak the key labelled B sits where QWERTY has N.
    ASSERT_EQ(run("setxkbmap", {"-layout", "us", "-variant", "dvorak"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return regrabs > 0; }, 8s));
    EXPECT_FALSE(held->error());
    ASSERT_EQ(xdotool({"key", "ctrl+alt+super+b"}), 0);
    EXPECT_TRUE(pressedOnce(presses)) << presses << " presses";
}

TEST_F(KeyGrabTest, AMappingChangeDuringAPressThatLeavesTheKeyInPlaceKeepsThePress) {
    int presses = 0;
    auto held = grab(presses);
    int regrabs = 0;
    QObject::connect(held.get(), &KeyGrab::regrabbed, [&] { ++regrabs; });
    // B stays held down across the mapping change below.
    ASSERT_EQ(xdotool({"keydown", "ctrl+alt+super+b"}), 0);
    // The same layout loaded again: the server announces a new mapping, B has not moved.
    ASSERT_EQ(run("setxkbmap", {"-layout", "us"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return regrabs > 0; }, 8s));
    ASSERT_EQ(xdotool({"keyup", "b"}), 0);
    ASSERT_EQ(xdotool({"keyup", "ctrl+alt+super"}), 0);
    // The press that began before the regrab is still delivered, once, when the keys are released.
    EXPECT_TRUE(pressedOnce(presses)) << presses << " presses";
}

TEST_F(KeyGrabTest, ReleasingTheGrabFreesTheCombination) {
    int presses = 0;
    // The grab is destroyed at once, so its combination must already have been given back to the
    // server.
    grab(presses).reset();
    DisplayHandle other(XOpenDisplay(nullptr));
    ASSERT_TRUE(other);
    // The trap collects X errors for the other connection. An empty list after sync means its grab
    // of the same combination succeeded.
    X11ErrorTrap trap(other.get());
    XGrabKey(other.get(), XKeysymToKeycode(other.get(), XK_b), ControlMask | Mod1Mask | Mod4Mask,
             DefaultRootWindow(other.get()), False, GrabModeAsync, GrabModeAsync);
    EXPECT_TRUE(trap.sync().empty());
}

}  // namespace
}  // namespace tarnovel::platform
