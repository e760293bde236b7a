// The capture and the write-back in Thunderbird's HTML compose window on a desktop of its own,
// without a mail server: a body with a bold word, a link and two paragraphs, selected as a
// user would, copied with its HTML, corrected and pasted back. The draft is saved after each
// press and its body's markup must be the original's with only the letters changed; one
// Ctrl+Z must then take the correction back. Thunderbird starts once for the whole test.
#include "workflow/pasted_text.hpp"
#include "workflow/text_capture_service.hpp"
#include "workflow/text_replacement_service.hpp"

#include "desktop/desktop_testing.hpp"
#include "desktop/thunderbird.hpp"
#include "platform/a11y/accessibility_trust.hpp"
#include "platform/log/system_log.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

namespace tarnovel {
namespace {

using namespace std::chrono_literals;
using testing::pumpFor;
using testing::pumpUntil;
using testing::TargetApp;
using testing::Thunderbird;
using testing::xdotool;

QString body(const char* first, const char* link, const char* second) {
    return QString("<p>%1 u <a href=\"https://skola.ba/zena\">%2</a>?</p><p>%3</p>")
        .arg(QString::fromUtf8(first), QString::fromUtf8(link), QString::fromUtf8(second));
}

const QString original = body("Zasto je <b>zena</b> otisla", "skolu", "Djuro ne zna da cemo sutra doci.");

struct SelectionCase {
    const char* name;
    QStringList keys;  // xdotool's key arguments, one call each
    QString selected;
    QString corrected;
    QString after;  // the body's markup afterwards
};

const SelectionCase selectionCases[] = {
    {"all of the body", {"ctrl+a"}, "Zasto je zena otisla u skolu?\n\nDjuro ne zna da cemo sutra doci.",
     "Zašto je žena otišla u školu?\n\nĐuro ne zna da ćemo sutra doći.",
     body("Zašto je <b>žena</b> otišla", "školu", "Đuro ne zna da ćemo sutra doći.")},
    {"a few words across the bold word", {"ctrl+Home", "--repeat 6 Right", "--repeat 14 shift+Right"}, "je zena otisla",
     "je žena otišla", body("Zasto je <b>žena</b> otišla", "skolu", "Djuro ne zna da cemo sutra doci.")},
};

constexpr int rounds = 10;

class ThunderbirdDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureApplication(); }
    // Accessibility is switched on before Thunderbird starts, as onboarding does for a user.
    void SetUp() override { ASSERT_TRUE(platform::AccessibilityTrust::prompt()); }
};

// Each case ten times in the same compose window: the selection is copied with its HTML, the
// correction keeps the bold word, the link and the paragraphs, the user's clipboard comes
// back, and Ctrl+Z takes the correction back (which also readies the body for the next press).
TEST_F(ThunderbirdDesktopTest, ComposeBodyKeepsItsFormattingThroughACorrection) {
    Thunderbird thunderbird(original.toUtf8());
    ASSERT_FALSE(thunderbird.window().isEmpty()) << "the compose window did not show";
    TargetApp owner;
    ASSERT_TRUE(owner.ready());
    SystemLog::ScopedSink sink([](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); });
    ASSERT_EQ(thunderbird.save().value_or("(nothing saved)").toStdString(), original.toStdString());
    std::map<const SelectionCase*, int> corrected, undoneByOne;
    for (int round = 0; round < rounds; ++round) {
        for (const SelectionCase& c : selectionCases) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round + 1));
            const QString shot = QString("thunderbird/round%1-%2").arg(round + 1).arg(&c - selectionCases);
            owner.ownClipboard(testing::userClipboard());
            ASSERT_EQ(xdotool({"windowactivate", "--sync", thunderbird.window()}), 0);
            for (const QString& keys : c.keys) xdotool(QStringList{"key", "--clearmodifiers"} + keys.split(' '));
            pumpFor(300ms);  // the accessibility bus hears of the selection

            const CaptureResult result = TextCaptureService().captureSelectedText();
            const auto* selection = std::get_if<CapturedSelection>(&result);
            if (selection == nullptr) testing::screenshot(shot);
            ASSERT_NE(selection, nullptr) << describe(std::get<CaptureFailure>(result).error);
            EXPECT_EQ(selection->text.toStdString(), c.selected.toStdString());
            EXPECT_EQ(selection->editability, Editability::editable);
            EXPECT_EQ(selection->focusWindow, thunderbird.window().toULong());
            EXPECT_TRUE(selection->pasteboardSnapshot) << "the selection was read, not copied";
            EXPECT_TRUE(selection->html.has_value()) << "the copy carried no HTML";

            const PastedText pasted = pastedCorrection(*selection, c.corrected);
            EXPECT_TRUE(pasted.html.has_value()) << "the copied HTML did not take the correction";
            std::optional<PasteResult> fetched;
            ASSERT_EQ(TextReplacementService().replace(pasted, selection->pasteboardSnapshot, false,
                                                       selection->focusWindow, [&](PasteResult r) { fetched = r; }),
                      ReplacementOutcome::pasteSent);
            ASSERT_TRUE(pumpUntil([&] { return fetched.has_value(); }, 5s));
            EXPECT_EQ(*fetched, PasteResult::fetched) << "Thunderbird did not take the paste";
            EXPECT_TRUE(pumpUntil([&] { return owner.clipboardHolds(testing::userClipboard()); }, 5s))
                << "the user's clipboard did not come back";

            const std::optional<QString> saved = thunderbird.save();
            ASSERT_TRUE(saved.has_value()) << "the draft was not saved";
            // Thunderbird's editor makes the spaces on either side of a paste no-break spaces,
            // whatever is pasted (its own copy pasted back over the same words too); they show
            // as the spaces they were, and count as them here.
            const QString after = QString(*saved).replace(QChar(0x00A0), ' ');
            if (after != c.after) testing::screenshot(shot);
            EXPECT_EQ(after.toStdString(), c.after.toStdString());
            if (after == c.after) ++corrected[&c];

            // How many Ctrl+Z take the correction back (one, as it is one paste); up to three
            // are tried, so that a body that needs more is still ready for the next press.
            int undos = 0;
            std::optional<QString> undone;
            while (undos < 3 && undone != original) {
                xdotool({"key", "--clearmodifiers", "ctrl+z"});
                ++undos;
                undone = thunderbird.save();
            }
            EXPECT_EQ(undone.value_or("(nothing saved)").toStdString(), original.toStdString());
            EXPECT_EQ(undos, 1) << "Ctrl+Z presses that took the correction back";
            if (undone == original && undos == 1) ++undoneByOne[&c];
            ASSERT_EQ(undone, original) << "the body is not back for the next press";
        }
    }
    for (const SelectionCase& c : selectionCases)
        std::printf("%s: corrected in place %d of %d times, taken back by one Ctrl+Z %d times\n", c.name,
                    corrected[&c], rounds, undoneByOne[&c]);
}

}  // namespace
}  // namespace tarnovel
