// The capture and the write-back in LibreOffice Writer on a desktop of its own: each case
// opens a document of two paragraphs, selects as a user would, captures, pastes the
// correction and saves; the saved document must hold the correction in place of exactly the
// selection, and the user's clipboard must be back. Writer starts once for the whole test.
#include "workflow/pasted_text.hpp"
#include "workflow/text_capture_service.hpp"
#include "workflow/text_replacement_service.hpp"

#include "desktop/desktop_testing.hpp"
#include "desktop/writer.hpp"
#include "platform/a11y/accessibility_trust.hpp"
#include "platform/log/system_log.hpp"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <map>

namespace tarnovel {
namespace {

using namespace std::chrono_literals;
using testing::pumpFor;
using testing::pumpUntil;
using testing::TargetApp;
using testing::Writer;
using testing::xdotool;

const QString first = "Zasto je zena otisla u skolu?";
const QString second = "Djuro ne zna da cemo sutra doci.";

struct SelectionCase {
    const char* name;
    QStringList keys;  // xdotool's key arguments, one call each, pressed from the start of the document
    QString selected;
    QString corrected;
    QStringList after;  // the paragraphs' text afterwards
};

const SelectionCase selectionCases[] = {
    {"one paragraph", {"shift+End"}, first, "Zašto je žena otišla u školu?", {"Zašto je žena otišla u školu?", second}},
    {"both paragraphs", {"ctrl+a"}, first + "\n" + second,
     "Zašto je žena otišla u školu?\nĐuro ne zna da ćemo sutra doći.",
     {"Zašto je žena otišla u školu?", "Đuro ne zna da ćemo sutra doći."}},
    {"middle of one to middle of the next", {"ctrl+Right ctrl+Right", "--repeat 35 shift+Right"},
     "zena otisla u skolu?\nDjuro ne zna d", "žena otišla u školu?\nĐuro ne zna d",
     {"Zasto je žena otišla u školu?", "Đuro ne zna da cemo sutra doci."}},
};

// Paragraphs with a bold word and a link, as Writer::document takes them and as
// Writer::paragraphs gives them back.
const QString boldFirst = "Zasto je zena <text:span text:style-name=\"Bold\">otisla</text:span> u skolu? Vidi "
                          "<text:a xlink:type=\"simple\" xlink:href=\"https://skola.ba/\">ovdje</text:a>.";
const QString boldSecond = "Djuro ne zna da <text:span text:style-name=\"Bold\">cemo</text:span> sutra doci.";

struct FormattedCase {
    const char* name;
    QStringList keys;  // as in SelectionCase
    QString selected;
    QString corrected;
    QStringList before;  // the paragraphs' markup before, and after the correction
    QStringList after;
};

const FormattedCase formattedCases[] = {
    {"both paragraphs", {"ctrl+a"}, "Zasto je zena otisla u skolu? Vidi ovdje.\nDjuro ne zna da cemo sutra doci.",
     "Zašto je žena otišla u školu? Vidi ovdje.\nĐuro ne zna da ćemo sutra doći.",
     {"Zasto je zena <b>otisla</b> u skolu? Vidi <a href=\"https://skola.ba/\">ovdje</a>.",
      "Djuro ne zna da <b>cemo</b> sutra doci."},
     {"Zašto je žena <b>otišla</b> u školu? Vidi <a href=\"https://skola.ba/\">ovdje</a>.",
      "Đuro ne zna da <b>ćemo</b> sutra doći."}},
    {"from a word before the bold one to the next paragraph's middle", {"ctrl+Right ctrl+Right", "--repeat 47 shift+Right"},
     "zena otisla u skolu? Vidi ovdje.\nDjuro ne zna d", "žena otišla u školu? Vidi ovdje.\nĐuro ne zna d",
     {"Zasto je zena <b>otisla</b> u skolu? Vidi <a href=\"https://skola.ba/\">ovdje</a>.",
      "Djuro ne zna da <b>cemo</b> sutra doci."},
     {"Zasto je žena <b>otišla</b> u školu? Vidi <a href=\"https://skola.ba/\">ovdje</a>.",
      "Đuro ne zna da <b>cemo</b> sutra doci."}},
};

QStringList markupOf(const QByteArray& saved) {
    QStringList markup;
    for (const Writer::Paragraph& paragraph : Writer::paragraphs(saved)) markup << paragraph.markup;
    return markup;
}

// One press of a case: the document it was made in and the selection captured there.
struct Press {
    Writer& writer;
    TargetApp& owner;
    const QString& name;
    const CapturedSelection& selection;
    int round;
};

class DocumentDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureApplication(); }
    // Accessibility is switched on before Writer starts, as onboarding does for a user.
    void SetUp() override { ASSERT_TRUE(platform::AccessibilityTrust::prompt()); }

    // Every case five times, each in a fresh document of `paragraphs` with the user's text on
    // the clipboard: selects with the case's keys (xdotool's key arguments, one call each)
    // from the start, captures, checks the captured text, and hands the press to `check`.
    template <typename Case, std::size_t N, typename Check>
    static void pressEachFiveTimes(const Case (&cases)[N], const QStringList& paragraphs, const Check& check) {
        Writer writer;
        ASSERT_TRUE(writer.started());
        TargetApp owner;
        ASSERT_TRUE(owner.ready());
        SystemLog::ScopedSink sink([](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); });
        int document = 0;
        for (int round = 0; round < 5; ++round) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round + 1));
                const QString name = QString("doc%1").arg(++document);
                owner.ownClipboard(testing::userClipboard());
                const QString window = writer.open(name, Writer::document(paragraphs));
                ASSERT_FALSE(window.isEmpty()) << "the document did not open";
                xdotool({"key", "--clearmodifiers", "ctrl+Home"});
                for (const QString& keys : c.keys) xdotool(QStringList{"key", "--clearmodifiers"} + keys.split(' '));
                pumpFor(300ms);  // the accessibility bus hears of the selection

                const CaptureResult result = TextCaptureService().captureSelectedText();
                const auto* selection = std::get_if<CapturedSelection>(&result);
                ASSERT_NE(selection, nullptr) << describe(std::get<CaptureFailure>(result).error);
                EXPECT_EQ(selection->text.toStdString(), c.selected.toStdString());
                EXPECT_EQ(selection->focusWindow, window.toULong());
                check(c, Press{writer, owner, name, *selection, round});
                writer.close(window);
            }
        }
    }

    // Pastes `with` over the selection: Writer must take it and the user's clipboard come back.
    static void paste(const Press& press, const PastedText& with) {
        std::optional<PasteResult> pasted;
        ASSERT_EQ(TextReplacementService().replace(with, press.selection.pasteboardSnapshot, false,
                                                   press.selection.focusWindow, [&](PasteResult r) { pasted = r; },
                                                   selectionToRecheck(press.selection)),
                  ReplacementOutcome::pasteSent);
        ASSERT_TRUE(pumpUntil([&] { return pasted.has_value(); }, 5s));
        EXPECT_EQ(*pasted, PasteResult::fetched) << "Writer did not take the paste";
        EXPECT_TRUE(pumpUntil([&] { return press.owner.clipboardHolds(testing::userClipboard()); }, 5s))
            << "the user's clipboard did not come back";
    }
};

// The selection is read whole (through accessibility only when that is all of it, otherwise
// by Writer's copy), and the correction replaces exactly it.
TEST_F(DocumentDesktopTest, WriterSelectionsAreCorrectedInPlaceWhole) {
    pressEachFiveTimes(selectionCases, {first, second}, [](const SelectionCase& c, const Press& press) {
        EXPECT_NE(press.selection.editability, Editability::readOnly);
        paste(press, c.corrected);
        const QByteArray saved = press.writer.save(press.name);
        ASSERT_FALSE(saved.isEmpty()) << "the document was not saved";
        QStringList texts;
        for (const Writer::Paragraph& paragraph : Writer::paragraphs(saved)) texts << paragraph.text;
        EXPECT_EQ(texts.join(" | ").toStdString(), c.after.join(" | ").toStdString());
    });
}

// Writer's copy carries its own document, which comes back with only the letters corrected,
// so that the bold words, the link and the paragraphs stay; one Ctrl+Z takes the whole
// correction back.
TEST_F(DocumentDesktopTest, WriterFormattingSurvivesACorrection) {
    pressEachFiveTimes(formattedCases, {boldFirst, boldSecond}, [](const FormattedCase& c, const Press& press) {
        EXPECT_FALSE(press.selection.officeDocument.empty()) << "Writer's copy came without its document";
        const PastedText pasted = pastedCorrection(press.selection, c.corrected);
        EXPECT_TRUE(pasted.formatted()) << "the document could not take the correction";
        paste(press, pasted);
        EXPECT_EQ(markupOf(press.writer.save(press.name)).join(" | ").toStdString(), c.after.join(" | ").toStdString());
        if (press.round == 0) {
            xdotool({"key", "--clearmodifiers", "ctrl+z"});
            EXPECT_EQ(markupOf(press.writer.save(press.name)).join(" | ").toStdString(), c.before.join(" | ").toStdString())
                << "one Ctrl+Z did not take the correction back";
        }
    });
}

}  // namespace
}  // namespace tarnovel
