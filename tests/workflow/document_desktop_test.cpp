// The capture and the write-back in LibreOffice Writer on a desktop of its own: each case
// opens a document of two paragraphs, selects as a user would, captures, pastes the
// correction and saves; the saved document must hold the correction in place of exactly the
// selection, and the user's clipboard must be back. Writer starts once for the whole test.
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

class DocumentDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureApplication(); }
    // Accessibility is switched on before Writer starts, as onboarding does for a user.
    void SetUp() override { ASSERT_TRUE(platform::AccessibilityTrust::prompt()); }
};

// Every case five times, each in a fresh document: the selection is read whole (through
// accessibility only when that is all of it, otherwise by Writer's copy), the correction
// replaces exactly it, and the user's clipboard comes back.
TEST_F(DocumentDesktopTest, WriterSelectionsAreCorrectedInPlaceWhole) {
    Writer writer;
    ASSERT_TRUE(writer.started());
    TargetApp owner;
    ASSERT_TRUE(owner.ready());
    SystemLog::ScopedSink sink([](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); });
    int document = 0;
    for (int round = 0; round < 5; ++round) {
        for (const SelectionCase& c : selectionCases) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round + 1));
            const QString name = QString("doc%1").arg(++document);
            owner.ownClipboard(testing::userClipboard());
            const QString window = writer.open(name, Writer::document({first, second}));
            ASSERT_FALSE(window.isEmpty()) << "the document did not open";
            xdotool({"key", "--clearmodifiers", "ctrl+Home"});
            for (const QString& keys : c.keys) xdotool(QStringList{"key", "--clearmodifiers"} + keys.split(' '));
            pumpFor(300ms);  // the accessibility bus hears of the selection

            const CaptureResult result = TextCaptureService().captureSelectedText();
            const auto* selection = std::get_if<CapturedSelection>(&result);
            ASSERT_NE(selection, nullptr) << describe(std::get<CaptureFailure>(result).error);
            EXPECT_EQ(selection->text.toStdString(), c.selected.toStdString());
            EXPECT_NE(selection->editability, Editability::readOnly);
            EXPECT_EQ(selection->focusWindow, window.toULong());

            std::optional<PasteResult> pasted;
            ASSERT_EQ(TextReplacementService().replace(c.corrected, selection->pasteboardSnapshot, false,
                                                       selection->focusWindow, [&](PasteResult r) { pasted = r; },
                                                       selectionToRecheck(*selection)),
                      ReplacementOutcome::pasteSent);
            ASSERT_TRUE(pumpUntil([&] { return pasted.has_value(); }, 5s));
            EXPECT_EQ(*pasted, PasteResult::fetched) << "Writer did not take the paste";
            EXPECT_TRUE(pumpUntil([&] { return owner.clipboardHolds(testing::userClipboard()); }, 5s)) << "the user's clipboard did not come back";

            const QByteArray saved = writer.save(name);
            ASSERT_FALSE(saved.isEmpty()) << "the document was not saved";
            QStringList texts;
            for (const Writer::Paragraph& paragraph : Writer::paragraphs(saved)) texts << paragraph.text;
            EXPECT_EQ(texts.join(" | ").toStdString(), c.after.join(" | ").toStdString());
            writer.close(window);
        }
    }
}

}  // namespace
}  // namespace tarnovel
