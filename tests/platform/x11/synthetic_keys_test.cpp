/*
 * Posts synthetic key chords through SyntheticKeys on a live X server and checks both what they do
 * and what the ledger holds. A helper target application owns the clipboard and a text line;
 * Ctrl+V is posted, and the line must become the pasted text. Each posted event is also recorded
 * in a SyntheticEventLedger, whose entries show the order of presses and releases. The layout
 * cases move V or leave no Latin letters, and the other cases cover modifiers the user still holds
 * and errors raised before anything is sent.
 */
#include "platform/x11/synthetic_keys.hpp"

#include "desktop/desktop_testing.hpp"
#include "platform/log/system_log.hpp"
#include "platform/x11/keyboard_layout.hpp"
#include "platform/x11/x11_connection.hpp"

#include <QProcess>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

namespace tarnovel::platform {
namespace {

using namespace std::chrono_literals;
using testing::pumpUntil;
using testing::run;
using testing::TargetApp;
using testing::xdotool;

const KeyCombination paste = KeyCombination::of(XK_v, {KeyModifier::control});
// Non-ASCII text, so a successful paste is easy to tell apart from the ASCII line it replaces.
const QString pasted = QStringLiteral("Đuro ćevapčići");

class SyntheticKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureApplication();
        connection_ = X11Connection::open();
        ASSERT_NE(connection_, nullptr);
        target_ = std::make_unique<TargetApp>();
        ASSERT_TRUE(target_->ready());
        // The target owns the clipboard, so the paste needs nothing of ours.
        ASSERT_TRUE(target_->command({"clip-set", QJsonObject{{"text/plain", QString::fromLatin1(pasted.toUtf8().toBase64())}}})
                        .value("ok").toBool());
        // The paste must replace the whole line, because pastedIntoLine compares the full line
        // with the pasted text.
        ASSERT_TRUE(target_->prepareLine("Djuro cevapcici", 0, 15));
    }

    // Polls the target's state for up to 8 seconds until its line equals the pasted text.
    bool pastedIntoLine() {
        return pumpUntil([&] { return target_->state().value("line").toString() == pasted; }, 8s);
    }

    std::unique_ptr<X11Connection> connection_;
    std::unique_ptr<TargetApp> target_;
    SyntheticEventLedger ledger_;
};

struct LayoutCase {
    const char* name;
    QStringList setxkbmap;
    friend void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }
};

class SyntheticKeysLayouts : public SyntheticKeysTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(SyntheticKeysLayouts, CtrlVPastesIntoTheFocusedField) {
    // The us case leaves the server's layout unchanged.
    if (!GetParam().setxkbmap.isEmpty()) {
        ASSERT_EQ(run("setxkbmap", GetParam().setxkbmap), 0);
    }
    SyntheticKeys keys(connection_.get(), ledger_);
    // post returns no error on success. The ledger is read straight away and kept for the order
    // checks made after the paste has landed.
    ASSERT_FALSE(keys.post(paste));
    const auto entries = ledger_.pending();
    EXPECT_TRUE(pastedIntoLine()) << target_->state().value("line").toString().toStdString();

    // Each press is followed by its release, the modifier around the key.
    const auto control = KeyboardLayout::keycodeFor(connection_->display(), XK_Control_L);
    const auto v = KeyboardLayout::keycodeFor(connection_->display(), XK_v, false);
    ASSERT_TRUE(control && v);
    ASSERT_EQ(entries.size(), 4u);
    // Ctrl down, V down, V up, Ctrl up, which is the modifier wrapped around the key.
    const std::vector<std::pair<unsigned, bool>> expected{{*control, true}, {*v, true}, {*v, false}, {*control, false}};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].keycode, expected[i].first) << i;
        EXPECT_EQ(entries[i].press, expected[i].second) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SyntheticKeysLayouts,
    ::testing::Values(LayoutCase{"us", {}},
                      // V is elsewhere on Dvorak
                      LayoutCase{"dvorak", {"-layout", "us", "-variant", "dvorak"}},
                      // Serbian Cyrillic in front, Latin as the second group
                      LayoutCase{"serbianThenUs", {"-layout", "rs,us"}},
                      // no Latin letters at all
                      LayoutCase{"serbianOnly", {"-layout", "rs"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyntheticKeysTest, ModifiersTheUserStillHoldsAreReleasedFirst) {
    // The shortcut's modifiers, still down as when the user has not let go yet.
    ASSERT_EQ(xdotool({"keydown", "ctrl+alt+super"}), 0);
    std::vector<std::string> lines;
    SystemLog::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
    SyntheticKeys keys(connection_.get(), ledger_);
    // Waits at most 100 ms for the held modifiers to be let go, then releases them itself.
    ASSERT_FALSE(keys.post(paste, 100ms));
    const auto entries = ledger_.pending();
    EXPECT_TRUE(pastedIntoLine()) << target_->state().value("line").toString().toStdString();
    ASSERT_FALSE(lines.empty());
    // Ctrl, Alt and Super are the three keys counted in the line.
    EXPECT_EQ(lines[0], "[Tarnovel] 3 modifier keys still held after 100 ms; releasing them");
    // Three releases for the held keys, then the chord.
    ASSERT_EQ(entries.size(), 7u);
    // The first three entries are releases, and the chord's four events follow them.
    for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(entries[i].press) << i;
}

TEST_F(SyntheticKeysTest, ModifiersLetGoDuringTheWaitAreNotTouched) {
    ASSERT_EQ(xdotool({"keydown", "alt"}), 0);
    // Let go a little later, while the keys wait for it.
    QProcess release;
    // The shell lets go of Alt about 100 ms in, well inside the 3 s the keys wait.
    release.start("sh", {"-c", "sleep 0.1; xdotool keyup alt"});
    SyntheticKeys keys(connection_.get(), ledger_);
    ASSERT_FALSE(keys.post(paste, 3s));
    // Only the chord's four events were posted, because Alt was already up by then.
    EXPECT_EQ(ledger_.pending().size(), 4u);
    EXPECT_TRUE(pastedIntoLine());
    // Waits for the helper process to end before it goes out of scope.
    release.waitForFinished(2000);
}

TEST(SyntheticKeysErrors, NoConnectionAndUnknownKeysAreErrors) {
    SyntheticEventLedger ledger;
    // A null connection fails with noDisplay before any key is looked up.
    EXPECT_EQ(SyntheticKeys(nullptr, ledger).post(paste), SyntheticKeyError::noDisplay);
    testing::ensureApplication();
    auto connection = X11Connection::open();
    ASSERT_NE(connection, nullptr);
    // No key at all: nothing may be pressed, not even the modifier.
    EXPECT_EQ(SyntheticKeys(connection.get(), ledger).post(KeyCombination::of(0, {KeyModifier::control})),
              SyntheticKeyError::noKeyForKeysym);
    EXPECT_TRUE(ledger.pending().empty());
}

}  // namespace
}  // namespace tarnovel::platform
