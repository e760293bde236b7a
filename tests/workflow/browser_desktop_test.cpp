// The capture and the write-back in the fields of real browsers (Chromium, Firefox ESR) on a
// desktop of its own: a local page (tests/desktop/browser_fields.html), no network. The
// browser starts once per test; the fields are worked through in turn.
#include "workflow/text_capture_service.hpp"
#include "workflow/pasted_text.hpp"
#include "workflow/text_replacement_service.hpp"

#include "desktop/browser.hpp"
#include "desktop/desktop_testing.hpp"
#include "platform/a11y/accessibility_trust.hpp"
#include "platform/clipboard/bounded_clipboard.hpp"
#include "platform/log/system_log.hpp"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace tarnovel {
namespace {

using namespace std::chrono_literals;
using testing::Browser;
using testing::pumpFor;
using testing::pumpUntil;
using testing::TargetApp;


struct FieldCase {
    const char* name;
    QString key, id;
    QString selected;
    QString corrected;
    Editability editability;
    QString title;  // what the page shows after the write-back
    bool copied = false;  // accessibility has no text for it: the browser's copy is used
    bool html = false;    // the copy carries HTML, corrected and pasted beside the text
    QString undone = {};  // what the page shows after one Ctrl+Z (none: not tried)
};

// A web editor's formatting, a link and two paragraphs; the page shows its markup, which after
// the correction must be the original's with only the letters changed.
QString formatted(const char* first, const char* link) {
    return QString("formatted=<p>%1</p><p>Vidi <a href=\"https://example.org/skola\">%2</a> danas.</p>")
        .arg(QString::fromUtf8(first), QString::fromUtf8(link));
}

const FieldCase fieldCases[] = {
    {"textarea", "1", "area", "zena otisla", "žena otišla", Editability::editable, "area=Zasto je žena otišla"},
    {"input", "2", "line", "Sta cemo sad", "Šta ćemo sad", Editability::editable, "line=Šta ćemo sad"},
    {"contenteditable", "3", "rich", "Kuca je lijepa", "Kuća je lijepa", Editability::editable, "rich=Kuća je lijepa"},
    {"read-only input", "5", "locked", "Samo citaj", "", Editability::readOnly, ""},
    {"paragraphs of a contenteditable", "4", "paragraphs", "Prvi je cist\n\ndrugi nije", "Prvi je čist\n\ndrugi nije",
     Editability::editable, "paragraphs=Prvi je čist | drugi nije", true, true, "paragraphs=Prvi je cist | drugi nije"},
    {"formatting, a link and paragraphs", "7", "formatted", "Zasto je zena otisla?\n\nVidi skolu danas.",
     "Zašto je žena otišla?\n\nVidi školu danas.", Editability::editable,
     formatted("Zašto je <b>žena</b> otišla?", "školu"), true, true, formatted("Zasto je <b>zena</b> otisla?", "skolu")},
    {"part of a formatted paragraph", "8", "formatted", "Zasto je zena otisla", "Zašto je žena otišla",
     Editability::editable, formatted("Zašto je <b>žena</b> otišla?", "skolu"), true, true,
     formatted("Zasto je <b>zena</b> otisla?", "skolu")},
    // No paragraphs: accessibility has the text, but only the copy has its bold.
    {"part of a formatted line", "9", "formatted", "Zasto je zena otisla", "Zašto je žena otišla",
     Editability::editable, "formatted=Zašto je <b>žena</b> otišla?", true, true,
     "formatted=Zasto je <b>zena</b> otisla?"},
};

// Works through every field: the selection is read through accessibility with the field's
// editability, the correction replaces it in place, and the user's clipboard comes back.
// `firstMayBeCopied`: a browser that shows the bus a new selection only a moment later, while
// its first answers are still being built, may have its first selection copied instead.
void correctsEveryField(Browser& browser, const char* name, bool firstMayBeCopied = false) {
    ASSERT_FALSE(browser.window().isEmpty()) << name << " did not show the page";
    TargetApp owner;
    ASSERT_TRUE(owner.ready());
    // The product's log lines, for a case that goes wrong.
    SystemLog::ScopedSink sink([](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); });
    for (const FieldCase& c : fieldCases) {
        SCOPED_TRACE(c.name);
        const QString shot = QString::fromLatin1(name) + "-" + c.id;
        owner.ownClipboard(testing::userClipboard());
        ASSERT_TRUE(browser.prepare(c.key, c.id)) << "title: " << browser.title().toStdString();
        pumpFor(300ms);  // the accessibility bus hears of the focus
        const CaptureResult result = TextCaptureService().captureSelectedText();
        const auto* selection = std::get_if<CapturedSelection>(&result);
        if (selection == nullptr) browser.screenshot(shot);
        ASSERT_NE(selection, nullptr) << describe(std::get<CaptureFailure>(result).error);
        EXPECT_EQ(selection->text, c.selected);
        EXPECT_EQ(selection->editability, c.editability);
        if (c.copied) {
            EXPECT_TRUE(selection->pasteboardSnapshot) << "the selection was read, not copied";
        } else if (!(firstMayBeCopied && &c == &fieldCases[0])) {
            EXPECT_FALSE(selection->pasteboardSnapshot) << "the selection was copied, not read";
        }
        EXPECT_EQ(selection->focusWindow, browser.window().toULong());
        if (c.copied) {
            EXPECT_EQ(selection->html.has_value(), c.html);
        }
        if (c.editability == Editability::editable) {
            const PastedText pasted = pastedCorrection(*selection, c.corrected);
            EXPECT_EQ(pasted.html.has_value(), c.html) << "the copied HTML did not take the correction";
            EXPECT_EQ(TextReplacementService().replace(pasted, selection->pasteboardSnapshot), ReplacementOutcome::pasteSent);
            const bool replaced = pumpUntil([&] { return browser.title() == c.title; }, 5s);
            if (!replaced) browser.screenshot(shot);
            EXPECT_TRUE(replaced) << "title: " << browser.title().toStdString();
        }
        EXPECT_TRUE(pumpUntil([&] { return owner.clipboardHolds(testing::userClipboard()); }, 3s));
        if (!c.undone.isEmpty()) {
            // The correction is one paste: one Ctrl+Z takes all of it back.
            EXPECT_EQ(testing::xdotool({"key", "--clearmodifiers", "ctrl+z"}), 0);
            const bool undone = pumpUntil([&] { return browser.title() == c.undone; }, 5s);
            if (!undone) browser.screenshot(shot + "-undo");
            EXPECT_TRUE(undone) << "title: " << browser.title().toStdString();
        }
    }
}

class BrowserDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureApplication(); }
    void SetUp() override { ASSERT_TRUE(platform::AccessibilityTrust::prompt()); }
};

TEST_F(BrowserDesktopTest, ChromiumFieldsAreCorrectedInPlace) {
    Browser chromium("chromium", Browser::chromiumArguments());
    correctsEveryField(chromium, "chromium");
}

// Chromium as users start it, without its accessibility flag, shows the bus nothing of the page:
// each selection is copied, and nothing tells a read-only field from an editable one. Ctrl+V in
// the read-only input fetches the text all the same (for the page's paste event) and pastes
// nothing: only the selection it still has afterwards tells, and the correction is left on the
// clipboard. The editable input is still corrected in place. Several presses, since a check that
// misses its copy once loses the correction.
TEST_F(BrowserDesktopTest, ChromiumWithoutItsAccessibilityFlagLeavesAReadOnlyFieldsCorrectionOnTheClipboard) {
    QStringList arguments = Browser::chromiumArguments();
    arguments.removeAll("--force-renderer-accessibility");
    Browser chromium("chromium", arguments);
    ASSERT_FALSE(chromium.window().isEmpty()) << "chromium did not show the page";
    TargetApp owner;
    ASSERT_TRUE(owner.ready());
    SystemLog::ScopedSink sink([](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); });
    const struct {
        const char* name;
        QString key, id, selected, corrected;
        int times;
        PasteResult result;
        QString title;  // what the page shows afterwards
    } fields[] = {
        {"read-only input", "5", "locked", "Samo citaj", "Samo čitaj", 5, PasteResult::selectionKept, "ready locked"},
        {"editable input", "2", "line", "Sta cemo sad", "Šta ćemo sad", 1, PasteResult::fetched, "line=Šta ćemo sad"},
    };
    for (const auto& field : fields) {
        for (int press = 1; press <= field.times; ++press) {
            SCOPED_TRACE(std::string(field.name) + ", press " + std::to_string(press));
            owner.ownClipboard(testing::userClipboard());
            ASSERT_TRUE(chromium.prepare(field.key, field.id)) << "title: " << chromium.title().toStdString();
            const CaptureResult result = TextCaptureService().captureSelectedText();
            const auto* selection = std::get_if<CapturedSelection>(&result);
            ASSERT_NE(selection, nullptr) << describe(std::get<CaptureFailure>(result).error);
            EXPECT_EQ(selection->text, field.selected);
            EXPECT_EQ(selection->editability, Editability::unknown);
            ASSERT_TRUE(selection->pasteboardSnapshot) << "the selection was read, not copied";
            std::optional<PasteResult> pasted;
            ASSERT_EQ(TextReplacementService().replace(pastedCorrection(*selection, field.corrected),
                                                       selection->pasteboardSnapshot, false, selection->focusWindow,
                                                       [&](PasteResult r) { pasted = r; }, selectionToRecheck(*selection)),
                      ReplacementOutcome::pasteSent);
            ASSERT_TRUE(pumpUntil([&] { return pasted.has_value(); }, 5s));
            EXPECT_EQ(*pasted, field.result);
            EXPECT_TRUE(pumpUntil([&] { return chromium.title() == field.title; }, 5s))
                << "title: " << chromium.title().toStdString();
            if (field.result == PasteResult::selectionKept) {
                EXPECT_TRUE(owner.clipboardHolds({{"text/plain", field.corrected.toUtf8()}}))
                    << "the correction is not on the clipboard";
            } else {
                EXPECT_TRUE(pumpUntil([&] { return owner.clipboardHolds(testing::userClipboard()); }, 3s));
            }
        }
    }
}

TEST_F(BrowserDesktopTest, FirefoxFieldsAreCorrectedInPlace) {
    // Nothing is fetched or offered at the first start. Accessibility is not forced on: the
    // browser follows the bus's switch, which SetUp turned on, as onboarding does for a user.
    const QByteArray preferences =
        "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
        "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
        "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
        "user_pref(\"startup.homepage_welcome_url\", \"\");\n"
        "user_pref(\"startup.homepage_welcome_url.additional\", \"\");\n"
        "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
        "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
        "user_pref(\"app.update.enabled\", false);\n"
        "user_pref(\"extensions.update.enabled\", false);\n"
        "user_pref(\"browser.safebrowsing.malware.enabled\", false);\n"
        "user_pref(\"browser.safebrowsing.phishing.enabled\", false);\n"
        "user_pref(\"network.captive-portal-service.enabled\", false);\n"
        "user_pref(\"network.connectivity-service.enabled\", false);\n"
        "user_pref(\"network.proxy.type\", 1);\n"
        "user_pref(\"network.proxy.http\", \"127.0.0.1\");\n"
        "user_pref(\"network.proxy.http_port\", 9);\n"
        "user_pref(\"network.proxy.ssl\", \"127.0.0.1\");\n"
        "user_pref(\"network.proxy.ssl_port\", 9);\n";
    Browser firefox("firefox-esr", {"--no-remote", "--profile", "PROFILE", "--width", "800", "--height", "600"},
                    {"MOZ_CRASHREPORTER_DISABLE=1"}, preferences);
    correctsEveryField(firefox, "firefox", true);
}

}  // namespace
}  // namespace tarnovel
