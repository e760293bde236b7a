// The capture's decisions over a fake desktop: an accessibility interface that answers as
// told, and a clipboard whose owner and contents the test (or the "application" reacting to
// Ctrl+C) sets. The real desktop is in text_capture_desktop_test.cpp.
#include "workflow/text_capture_service.hpp"

#include "platform/a11y/accessibility.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/clipboard/selection_source.hpp"
#include "platform/log/system_log.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

#include <unistd.h>

namespace tarnovel {
namespace {

using platform::ClipboardItem;
using platform::Selection;
using Clock = std::chrono::steady_clock;

// Window ids carry their client in the upper bits, as X11 ids do.
constexpr unsigned long ours = 0x100001, app = 0x200001, appOwner = 0x200007, manager = 0x300001, otherApp = 0x400001,
                        appSecondClient = 0x500001;
// The processes of the clients: the application talks to the server over two connections.
constexpr pid_t appProcess = 4242, managerProcess = 777, otherProcess = 999;

ClipboardItem item(std::vector<std::pair<std::string, QByteArray>> types) { return ClipboardItem{std::move(types)}; }

// Both selections, with their owners, as one desktop sees them.
struct FakeDesktop {
    unsigned long owner = 0;
    std::vector<ClipboardItem> items;
    unsigned long primaryOwner = 0;
    QString primary;
    bool ownerAnswers = true;
    // A clipboard manager that puts `managerText` back whenever the clipboard is emptied.
    std::optional<QString> managerText;
    // An owner that answers everything but this type in time (it lists it all the same).
    std::optional<std::string> slowType;

    void own(unsigned long window, std::vector<ClipboardItem> contents) {
        owner = window;
        items = std::move(contents);
    }
    std::optional<QByteArray> find(const std::string& type) const {
        if (items.empty()) return std::nullopt;
        for (const auto& [name, bytes] : items[0].representations)
            if (name == type) return bytes;
        return std::nullopt;
    }
};

class FakeClipboard final : public platform::Clipboard {
public:
    explicit FakeClipboard(FakeDesktop& desktop) : desktop_(desktop) {}
    std::size_t itemCount() const override { return desktop_.items.size(); }
    std::vector<std::string> types(std::size_t index) const override {
        std::vector<std::string> names;
        if (index < desktop_.items.size())
            for (const auto& [name, bytes] : desktop_.items[index].representations) names.push_back(name);
        return names;
    }
    std::optional<QByteArray> data(std::size_t index, const std::string& type) const override {
        answered_ = type != desktop_.slowType;
        if (!answered_) return std::nullopt;
        return index == 0 ? desktop_.find(type) : std::nullopt;
    }
    std::optional<QString> text() const override {
        answered_ = true;
        const auto bytes = desktop_.find("text/plain");
        return bytes ? std::optional<QString>(QString::fromUtf8(*bytes)) : std::nullopt;
    }
    bool lastReadAnswered() const override { return answered_; }
    void clear() override {
        ++clears;
        desktop_.own(0, {});
        if (desktop_.managerText) desktop_.own(manager, {item({{"text/plain", desktop_.managerText->toUtf8()}})});
    }
    void setText(const QString& text) override { desktop_.own(ours, {item({{"text/plain", text.toUtf8()}})}); }
    void setTransientText(const QString& text) override { setText(text); }
    void writeItems(const std::vector<ClipboardItem>& items) override {
        if (!items.empty()) desktop_.own(ours, items);
    }
    void writeTransientItems(const std::vector<ClipboardItem>& items) override {
        ++holds;
        desktop_.own(ours, items.empty() ? std::vector<ClipboardItem>{item({{"x-kde-passwordManagerHint", "secret"}})} : items);
    }
    bool fetchedSinceWrite(std::optional<std::uint32_t>) const override { return true; }
    void guardAgainstLateCopy(std::uint32_t byClientOf, std::chrono::milliseconds bound) override {
        guards.emplace_back(byClientOf, bound);
    }

    int clears = 0;
    int holds = 0;
    std::vector<std::pair<std::uint32_t, std::chrono::milliseconds>> guards;

private:
    FakeDesktop& desktop_;
    mutable bool answered_ = true;
};

class FakeSelections final : public platform::SelectionSource {
public:
    explicit FakeSelections(FakeDesktop& desktop) : desktop_(desktop) {}
    unsigned long owner(Selection selection) override {
        return selection == Selection::clipboard ? desktop_.owner : desktop_.primaryOwner;
    }
    bool isOurs(unsigned long window) override { return sameClient(window, ours); }
    bool sameClient(unsigned long a, unsigned long b) override { return a != 0 && b != 0 && (a >> 20) == (b >> 20); }
    std::optional<pid_t> processOf(unsigned long window) override {
        if (!processesKnown) return std::nullopt;
        switch (window >> 20) {
            case app >> 20:
            case appSecondClient >> 20: return appProcess;
            case manager >> 20: return managerProcess;
            case otherApp >> 20: return otherProcess;
            default: return std::nullopt;
        }
    }
    bool processesKnown = true;
    bool lastReadAnswered() const override { return desktop_.ownerAnswers; }
    std::optional<std::vector<std::string>> types(Selection selection, Clock::time_point deadline) override {
        if (!answers(deadline) || owner(selection) == 0) return std::nullopt;
        return FakeClipboard(desktop_).types(0);
    }
    std::optional<QByteArray> data(Selection selection, const std::string& type, Clock::time_point deadline) override {
        if (!answers(deadline) || selection != Selection::clipboard) return std::nullopt;
        return desktop_.find(type);
    }
    std::optional<QString> text(Selection selection, Clock::time_point deadline) override {
        if (!answers(deadline)) return std::nullopt;
        if (selection == Selection::primary) return desktop_.primaryOwner ? std::optional<QString>(desktop_.primary) : std::nullopt;
        return FakeClipboard(desktop_).text();
    }

private:
    // An owner that does not answer keeps the reader waiting until its deadline.
    bool answers(Clock::time_point deadline) {
        if (desktop_.ownerAnswers) return true;
        std::this_thread::sleep_until(deadline);
        return false;
    }
    FakeDesktop& desktop_;
};

struct ElementAnswers {
    std::optional<QRect> frame = QRect(100, 100, 400, 300);
    std::optional<bool> editable = true;
    std::optional<QString> selected;
    bool terminal = false;
    std::optional<bool> whole = true;
    bool formatted = false;
};

class FakeElement final : public platform::AccessibleElement {
public:
    explicit FakeElement(ElementAnswers answers) : answers_(std::move(answers)) {}
    std::optional<QRect> windowFrame() override { return answers_.frame; }
    std::optional<bool> isEditable() override { return answers_.editable; }
    std::optional<QString> selectedText() override { return answers_.selected; }
    std::optional<bool> selectionIsWhole() override { return answers_.whole; }
    bool selectionIsFormatted() override { return answers_.formatted; }
    bool isTerminal() override { return answers_.terminal; }

private:
    ElementAnswers answers_;
};

class FakeAccessibility final : public platform::Accessibility {
public:
    std::unique_ptr<platform::AccessibleElement> focusedElement(const platform::ActiveWindow&) override {
        ++asked;
        if (!element) return nullptr;
        return std::make_unique<FakeElement>(*element);
    }
    bool stoppedAnswering() const override { return silent; }
    std::optional<ElementAnswers> element;
    bool silent = false;
    int asked = 0;
};

const QRect screen(0, 0, 1280, 1024);

class TextCaptureServiceTest : public ::testing::Test {
protected:
    TextCaptureServiceTest() : clipboard_(desktop_), selections_(desktop_) {
        window_.window = app;
        window_.pid = appProcess;
        window_.frame = QRect(90, 80, 420, 330);
    }

    TextCaptureService service() {
        TextCaptureService::Dependencies deps;
        deps.isTrusted = [this] { return trusted_; };
        deps.activeWindow = [this] { return activeWindow_ ? std::optional(window_) : std::nullopt; };
        deps.accessibility = &accessibility_;
        deps.clipboard = &clipboard_;
        deps.selections = &selections_;
        deps.postCopy = [this] {
            ++copies_;
            polls_ = 0;
            return true;
        };
        // Each pause is a moment in which the application in front may act on the Ctrl+C.
        deps.pause = [this](std::chrono::milliseconds duration) {
            std::this_thread::sleep_for(duration);
            if (onPoll_) onPoll_(++polls_);
        };
        deps.screens = [this] { return screens_; };
        return TextCaptureService(deps);
    }

    // The application copies `text` (as its own client) once `afterPolls` pauses have passed.
    void appCopies(const QString& text, int afterPolls = 2, std::vector<std::pair<std::string, QByteArray>> extra = {}) {
        onPoll_ = [this, text, afterPolls, extra](int poll) {
            if (poll != afterPolls || copies_ == 0) return;
            auto types = extra;
            types.insert(types.begin(), {"text/plain", text.toUtf8()});
            desktop_.own(appOwner, {item(types)});
        };
    }

    CaptureResult capture() {
        const auto started = Clock::now();
        SystemLog::ScopedSink sink([this](std::string_view line) { log_.emplace_back(line); });
        CaptureResult result = service().captureSelectedText();
        elapsed_ = Clock::now() - started;
        return result;
    }

    bool logged(std::string_view part) const {
        for (const auto& line : log_)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    FakeDesktop desktop_;
    FakeClipboard clipboard_;
    FakeSelections selections_;
    FakeAccessibility accessibility_;
    platform::ActiveWindow window_;
    bool trusted_ = true;
    bool activeWindow_ = true;
    int copies_ = 0;
    int polls_ = 0;
    std::function<void(int)> onPoll_;
    std::vector<std::string> log_;
    Clock::duration elapsed_{};
    std::vector<ScaledScreen> screens_{{screen, 1.0}};
};

const std::vector<ClipboardItem> userClipboard{item({{"text/plain", "stari tekst"}, {"text/html", "<i>stari</i>"}, {"image/png", QByteArray("\x89PNG\0\1", 6)}})};

TEST_F(TextCaptureServiceTest, WithoutTrustNothingIsAskedOrTouched) {
    trusted_ = false;
    desktop_.own(otherApp, userClipboard);
    const CaptureResult result = capture();
    const auto* failed = std::get_if<CaptureFailure>(&result);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->error, TextCaptureError::notTrusted());
    EXPECT_FALSE(failed->anchor);
    EXPECT_EQ(accessibility_.asked, 0);
    EXPECT_EQ(copies_, 0);
    EXPECT_EQ(desktop_.items, userClipboard);
}

TEST_F(TextCaptureServiceTest, ASingleLineIsReadThroughAccessibilityWithTheElementsEditability) {
    struct Case {
        std::optional<bool> editable;
        bool terminal;
        Editability expected;
    };
    for (const Case& c : {Case{true, false, Editability::editable}, Case{false, false, Editability::readOnly},
                          Case{std::nullopt, false, Editability::unknown}, Case{true, true, Editability::readOnly}}) {
        SCOPED_TRACE(caseName(c.expected));
        desktop_.own(otherApp, userClipboard);
        accessibility_.element = ElementAnswers{.editable = c.editable, .selected = "Zasto je zena otisla?", .terminal = c.terminal};
        const CaptureResult result = capture();
        const auto* selection = std::get_if<CapturedSelection>(&result);
        ASSERT_NE(selection, nullptr);
        EXPECT_EQ(selection->text, "Zasto je zena otisla?");
        EXPECT_EQ(selection->editability, c.expected);
        EXPECT_FALSE(selection->pasteboardSnapshot);
        ASSERT_TRUE(selection->anchor);
        EXPECT_EQ(selection->anchor->frame, QRect(100, 100, 400, 300));
        EXPECT_EQ(selection->focusWindow, app);
        EXPECT_EQ(selection->terminal, c.terminal);
        EXPECT_EQ(copies_, 0);
        EXPECT_EQ(clipboard_.clears, 0);
        EXPECT_EQ(desktop_.items, userClipboard);
        EXPECT_TRUE(logged("captured 21 chars via AT-SPI"));
    }
}

TEST_F(TextCaptureServiceTest, AWindowWithoutSizeOrOffEveryScreenGivesNoAnchor) {
    for (const QRect& frame : {QRect(100, 100, 0, 300), QRect(100, 100, 400, 0), QRect(2000, 100, 400, 300), QRect(-600, -500, 400, 300)}) {
        accessibility_.element = ElementAnswers{.frame = frame, .selected = "tekst"};
        const CaptureResult result = capture();
        ASSERT_TRUE(std::holds_alternative<CapturedSelection>(result));
        EXPECT_FALSE(std::get<CapturedSelection>(result).anchor) << frame.x() << "," << frame.y();
    }
    // A window partly on the screen is placed.
    accessibility_.element = ElementAnswers{.frame = QRect(-100, -50, 400, 300), .selected = "tekst"};
    EXPECT_TRUE(std::get<CapturedSelection>(capture()).anchor);
}

// A scaled screen beside an unscaled one: Qt's screens are in logical pixels, window frames
// in root pixels. A window on the right half of the scaled screen lies, in root pixels, where
// Qt has no screen at all; converted, it is on the scaled screen.
TEST_F(TextCaptureServiceTest, TheAnchorIsInTheUnitsOfQtsScreens) {
    screens_ = {{QRect(0, 0, 1280, 720), 2.0}, {QRect(2560, 0, 1920, 1080), 1.0}};
    const struct {
        QRect root;
        QRect logical;
    } cases[] = {{QRect(1400, 100, 1000, 600), QRect(700, 50, 500, 300)},
                 {QRect(2600, 100, 800, 600), QRect(2600, 100, 800, 600)}};
    for (const auto& c : cases) {
        accessibility_.element = ElementAnswers{.frame = c.root, .selected = "tekst"};
        const CaptureResult result = capture();
        ASSERT_TRUE(std::holds_alternative<CapturedSelection>(result));
        const auto& anchor = std::get<CapturedSelection>(result).anchor;
        ASSERT_TRUE(anchor) << c.root.x();
        EXPECT_EQ(anchor->frame, c.logical);
    }
}

TEST_F(TextCaptureServiceTest, WithoutAFocusedElementTheCopyIsTakenWithTheSavedClipboard) {
    desktop_.own(otherApp, userClipboard);
    appCopies("sta je ovo", 3);
    const CaptureResult result = capture();
    const auto* selection = std::get_if<CapturedSelection>(&result);
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->text, "sta je ovo");
    EXPECT_EQ(selection->editability, Editability::unknown);
    EXPECT_FALSE(selection->anchor);
    ASSERT_TRUE(selection->pasteboardSnapshot);
    EXPECT_EQ(*selection->pasteboardSnapshot, userClipboard);
    EXPECT_EQ(copies_, 1);
    // The copied text stays on the clipboard; putting the user's back is the write-back's.
    EXPECT_EQ(desktop_.find("text/plain"), QByteArray("sta je ovo"));
    EXPECT_TRUE(logged("captured 10 chars via Ctrl+C fallback"));
}

TEST_F(TextCaptureServiceTest, AnElementWithoutSelectedTextFallsBackToTheCopyWithItsEditabilityAndAnchor) {
    accessibility_.element = ElementAnswers{.editable = false, .selected = std::nullopt};
    appCopies("kuca");
    const CaptureResult result = capture();
    const auto* selection = std::get_if<CapturedSelection>(&result);
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->text, "kuca");
    EXPECT_EQ(selection->editability, Editability::readOnly);
    ASSERT_TRUE(selection->anchor);
    EXPECT_TRUE(selection->pasteboardSnapshot);
}

TEST_F(TextCaptureServiceTest, AMultiLineSelectionPrefersTheCopyAndKeepsTheAccessibleTextWhenNothingIsCopied) {
    desktop_.own(otherApp, userClipboard);
    accessibility_.element = ElementAnswers{.selected = "prvi red\r\ndrugi"};
    appCopies("prvi red\ndrugi red");
    CaptureResult result = capture();
    ASSERT_TRUE(std::holds_alternative<CapturedSelection>(result));
    EXPECT_EQ(std::get<CapturedSelection>(result).text, "prvi red\ndrugi red");
    EXPECT_TRUE(std::get<CapturedSelection>(result).pasteboardSnapshot);
    EXPECT_TRUE(logged("captured 18 chars via Ctrl+C; AT-SPI reported 14 across lines"));

    desktop_.own(otherApp, userClipboard);
    onPoll_ = nullptr;  // this time the application copies nothing
    result = capture();
    ASSERT_TRUE(std::holds_alternative<CapturedSelection>(result));
    EXPECT_EQ(std::get<CapturedSelection>(result).text, "prvi red\r\ndrugi");
    EXPECT_FALSE(std::get<CapturedSelection>(result).pasteboardSnapshot);
    EXPECT_EQ(desktop_.items, userClipboard);
}

TEST_F(TextCaptureServiceTest, ObjectCharactersInPlaceOfTheTextAreNeverTakenForTheSelection) {
    // Two paragraphs of a web page's editable region, as AT-SPI shows them: one U+FFFC each.
    desktop_.own(otherApp, userClipboard);
    accessibility_.element = ElementAnswers{.selected = QString(2, QChar(0xFFFC))};
    appCopies("Prvi je cist\n\ndrugi nije");
    CaptureResult result = capture();
    ASSERT_TRUE(std::holds_alternative<CapturedSelection>(result));
    EXPECT_EQ(std::get<CapturedSelection>(result).text, "Prvi je cist\n\ndrugi nije");
    EXPECT_EQ(std::get<CapturedSelection>(result).editability, Editability::editable);
    EXPECT_TRUE(std::get<CapturedSelection>(result).pasteboardSnapshot);

    // Without a copy there is nothing to correct: the object characters are not pasted back.
    desktop_.own(otherApp, userClipboard);
    onPoll_ = nullptr;
    result = capture();
    ASSERT_TRUE(std::holds_alternative<CaptureFailure>(result));
    EXPECT_EQ(std::get<CaptureFailure>(result).error, TextCaptureError::noSelection());
    EXPECT_EQ(desktop_.items, userClipboard);
}

// The copy's HTML is kept beside its text where it pastes back faithfully, an office suite's
// copy keeps its own document and its description instead (both, or neither: the document
// alone does not paste); a selection whose accessible text shows formatting is copied for
// them, a plain one is read as before.
TEST_F(TextCaptureServiceTest, TheCopysFormattingIsKeptWhereItPastesBackAndFormattingIsCopiedForIt) {
    const QByteArray html("<meta charset=\"utf-8\"><b>zena</b> je");
    const std::pair<std::string, QByteArray> document{
        "application/x-openoffice-embed-source-xml;windows_formatname=\"Star Embed Source (XML)\"", "PK"};
    const std::pair<std::string, QByteArray> descriptor{
        "application/x-openoffice-objectdescriptor-xml;windows_formatname=\"Star Object Descriptor (XML)\";width=\"17000\"",
        "descriptor"};
    using Types = std::vector<std::pair<std::string, QByteArray>>;
    struct Case {
        const char* name;
        bool formatted;  // the accessible selection shows formatting
        Types offered;   // besides the text
        bool copied;
        std::optional<QByteArray> kept;
        Types keptDocument;
    };
    const Case cases[] = {
        {"formatted, HTML", true, {{"text/html", html}}, true, html, {}},
        {"formatted, an office document's copy", true, {{"text/html", html}, document, descriptor}, true, std::nullopt,
         {document, descriptor}},
        {"formatted, an office document without its description", true, {{"text/html", html}, document}, true,
         std::nullopt, {}},
        {"formatted, no HTML", true, {}, true, std::nullopt, {}},
        {"plain", false, {{"text/html", html}, document, descriptor}, false, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop_.own(otherApp, userClipboard);
        accessibility_.element = ElementAnswers{.selected = "zena je", .formatted = c.formatted};
        appCopies("zena je", 2, c.offered);
        const CaptureResult result = capture();
        const auto* selection = std::get_if<CapturedSelection>(&result);
        ASSERT_NE(selection, nullptr);
        EXPECT_EQ(selection->text, "zena je");
        EXPECT_EQ(selection->pasteboardSnapshot.has_value(), c.copied);
        EXPECT_EQ(selection->html, c.kept);
        EXPECT_EQ(selection->officeDocument, c.keptDocument);
        EXPECT_EQ(logged("AT-SPI shows formatting in the selection; copying"), c.formatted);
        log_.clear();
    }
}

// A document that shows each paragraph as an element of its own: the focused paragraph
// holds only its part of a selection across paragraphs. Its text is taken only when it is
// known to be all of the selection; otherwise the copy decides, and without a copy nothing
// is taken, since pasting the part over the whole selection would delete the rest.
TEST_F(TextCaptureServiceTest, AnAccessibleTextIsTakenOnlyWhenItIsTheWholeSelection) {
    const QString part = "Djuro ne zna da cemo sutra doci.";
    const QString all = "Zasto je zena otisla u skolu?\n" + part;
    struct Case {
        const char* name;
        std::optional<bool> whole;
        bool appCopies;
        std::optional<QString> expected;  // none: the capture fails
    };
    const Case cases[] = {
        {"whole", true, true, part},
        {"goes on into a neighbour, copied", false, true, all},
        {"cannot be told, copied", std::nullopt, true, all},
        {"goes on into a neighbour, nothing copied", false, false, std::nullopt},
        {"cannot be told, nothing copied", std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop_.own(otherApp, userClipboard);
        copies_ = 0;
        accessibility_.element = ElementAnswers{.selected = part, .whole = c.whole};
        if (c.appCopies)
            appCopies(all);
        else
            onPoll_ = nullptr;
        const CaptureResult result = capture();
        if (!c.expected) {
            ASSERT_TRUE(std::holds_alternative<CaptureFailure>(result));
            EXPECT_EQ(std::get<CaptureFailure>(result).error, TextCaptureError::noSelection());
            EXPECT_EQ(desktop_.items, userClipboard);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<CapturedSelection>(result));
        const auto& selection = std::get<CapturedSelection>(result);
        EXPECT_EQ(selection.text, *c.expected);
        EXPECT_EQ(selection.editability, Editability::editable);
        // A copied text carries the clipboard to put back; an accessible one leaves it untouched.
        EXPECT_EQ(selection.pasteboardSnapshot.has_value(), c.whole != true);
        EXPECT_EQ(copies_, c.whole == true ? 0 : 1);
    }
}

TEST_F(TextCaptureServiceTest, NothingCopiedEndsAtTheDeadlineWithTheClipboardAsItWas) {
    for (const auto& before : {userClipboard, std::vector<ClipboardItem>{}}) {
        desktop_.own(before.empty() ? 0 : otherApp, before);
        clipboard_.guards.clear();
        const CaptureResult result = capture();
        const auto* failed = std::get_if<CaptureFailure>(&result);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->error, TextCaptureError::noSelection());
        EXPECT_EQ(desktop_.items, before);  // an empty clipboard stays empty
        // A copy of the application that still comes is not to stay as the user's clipboard.
        const std::vector<std::pair<std::uint32_t, std::chrono::milliseconds>> guarded{
            {static_cast<std::uint32_t>(app), TextCaptureService::lateCopyGuard}};
        EXPECT_EQ(clipboard_.guards, guarded);
        EXPECT_GE(elapsed_, TextCaptureService::copyDeadline);
        EXPECT_LT(elapsed_, TextCaptureService::copyDeadline + std::chrono::seconds(2));
    }
}

TEST_F(TextCaptureServiceTest, ACopyMarkedAsFromAnEmptySelectionIsRefused) {
    // The marker sits among other bytes, the way the browser writes UTF-16 beside lengths.
    QByteArray marked("\x02\0\0\0{\0\"isFromEmptySelection\":true}\x01", 35);
    for (const std::string type : {"org.chromium.web-custom-data", "chromium/x-web-custom-data"}) {
        SCOPED_TRACE(type);
        desktop_.own(otherApp, userClipboard);
        appCopies("https://example.org", 2, {{type, marked}});
        const CaptureResult result = capture();
        ASSERT_TRUE(std::holds_alternative<CaptureFailure>(result));
        EXPECT_EQ(std::get<CaptureFailure>(result).error, TextCaptureError::noSelection());
        EXPECT_EQ(desktop_.items, userClipboard);
        EXPECT_TRUE(logged("Ctrl+C came from an empty selection; refusing"));
    }
    // Custom data without the marker is no reason to refuse.
    appCopies("tekst", 2, {{"chromium/x-web-custom-data", "\"isFromEmptySelection\":false"}});
    EXPECT_TRUE(std::holds_alternative<CapturedSelection>(capture()));
}

// While the application copies, the clipboard is held by us with the user's contents, never
// left without an owner: a manager that refills an empty clipboard has nothing to refill.
TEST_F(TextCaptureServiceTest, TheClipboardIsHeldWhileTheApplicationCopies) {
    desktop_.managerText = "stari tekst";
    for (const auto& before : {userClipboard, std::vector<ClipboardItem>{}}) {
        SCOPED_TRACE(before.empty() ? "empty clipboard" : "user's clipboard");
        desktop_.own(before.empty() ? 0 : otherApp, before);
        clipboard_.clears = 0;
        std::optional<std::pair<unsigned long, std::vector<ClipboardItem>>> whenCopied;
        onPoll_ = [&](int poll) {
            if (poll == 1) whenCopied.emplace(desktop_.owner, desktop_.items);
            if (poll == 3) desktop_.own(appOwner, {item({{"text/plain", "novi tekst"}})});
        };
        const CaptureResult result = capture();
        ASSERT_TRUE(std::holds_alternative<CapturedSelection>(result));
        EXPECT_EQ(std::get<CapturedSelection>(result).text, "novi tekst");
        EXPECT_EQ(std::get<CapturedSelection>(result).pasteboardSnapshot, before);
        EXPECT_TRUE(clipboard_.guards.empty()) << "the copy came in time";
        ASSERT_TRUE(whenCopied);
        EXPECT_EQ(whenCopied->first, ours);
        if (!before.empty()) {
            EXPECT_EQ(whenCopied->second, before);
        }
        EXPECT_EQ(clipboard_.clears, 0);
    }
    // Nothing copied: the user's contents are back, and the manager never had to step in.
    desktop_.own(otherApp, userClipboard);
    onPoll_ = nullptr;
    EXPECT_TRUE(std::holds_alternative<CaptureFailure>(capture()));
    EXPECT_EQ(desktop_.items, userClipboard);
    EXPECT_EQ(clipboard_.clears, 0);
}

// A clipboard owner other than us after the hold is the copy, unless it is known to be another
// process than the application's and brings back the text the clipboard held before.
TEST_F(TextCaptureServiceTest, OnlyAnotherProcessBringingBackTheOldTextIsTakenForARefill) {
    struct Case {
        const char* name;
        bool managerTakesOver;
        std::optional<QString> copied;  // what the application copies, from `copiedBy`
        unsigned long copiedBy;
        bool windowKnown;
        bool processesKnown;
        std::optional<QString> captured;  // none: the capture fails
    };
    const Case cases[] = {
        {"the manager's old text without a copy", true, std::nullopt, appOwner, true, true, std::nullopt},
        {"the copy after the manager's old text", true, "novi tekst", appOwner, true, true, "novi tekst"},
        {"the application copies the old text", true, "stari tekst", appOwner, true, true, "stari tekst"},
        {"the old text from the application's other client", false, "stari tekst", appSecondClient, true, true,
         "stari tekst"},
        {"the old text with no window known", false, "stari tekst", appSecondClient, false, true, "stari tekst"},
        {"the old text where processes are unknown", false, "stari tekst", otherApp, true, false, "stari tekst"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop_.own(otherApp, userClipboard);
        activeWindow_ = c.windowKnown;
        selections_.processesKnown = c.processesKnown;
        log_.clear();
        onPoll_ = [&](int poll) {
            // A manager that takes over whatever is put on the clipboard, hint or not.
            if (poll == 1 && c.managerTakesOver) desktop_.owner = manager;
            if (poll == 4 && c.copied) desktop_.own(c.copiedBy, {item({{"text/plain", c.copied->toUtf8()}})});
        };
        const CaptureResult result = capture();
        if (!c.captured) {
            ASSERT_TRUE(std::holds_alternative<CaptureFailure>(result));
            EXPECT_TRUE(logged("the old clipboard text came back from another process"));
            EXPECT_EQ(desktop_.items, userClipboard);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<CapturedSelection>(result));
        EXPECT_EQ(std::get<CapturedSelection>(result).text, *c.captured);
        EXPECT_EQ(std::get<CapturedSelection>(result).pasteboardSnapshot, userClipboard);
    }
}

TEST_F(TextCaptureServiceTest, AClipboardOwnerThatDoesNotAnswerIsLeftAloneWithinTheDeadline) {
    desktop_.own(otherApp, userClipboard);
    desktop_.ownerAnswers = false;
    const CaptureResult result = capture();
    ASSERT_TRUE(std::holds_alternative<CaptureFailure>(result));
    EXPECT_EQ(copies_, 0);
    EXPECT_EQ(clipboard_.clears, 0);
    EXPECT_EQ(desktop_.items, userClipboard);
    EXPECT_LT(elapsed_, TextCaptureService::copyDeadline);
    EXPECT_TRUE(logged("does not answer"));
}

// Part of the clipboard could not be saved (its owner did not deliver one type in time):
// the copy would replace the whole clipboard, so nothing is copied and nothing touched.
TEST_F(TextCaptureServiceTest, AClipboardThatCannotBeSavedWholeIsNotTouched) {
    desktop_.own(otherApp, userClipboard);
    desktop_.slowType = "image/png";
    appCopies("novi tekst");
    // Without an element the capture fails; a multi-line text keeps what AT-SPI read.
    for (const auto& element : {std::optional<ElementAnswers>{}, std::optional(ElementAnswers{.selected = "a\nb"})}) {
        accessibility_.element = element;
        log_.clear();
        const CaptureResult result = capture();
        EXPECT_TRUE(logged("the clipboard could not be saved whole; not copying"));
        if (element) {
            ASSERT_TRUE(std::holds_alternative<CapturedSelection>(result));
            EXPECT_EQ(std::get<CapturedSelection>(result).text, "a\nb");
            EXPECT_FALSE(std::get<CapturedSelection>(result).pasteboardSnapshot);
        } else {
            ASSERT_TRUE(std::holds_alternative<CaptureFailure>(result));
        }
    }
    EXPECT_EQ(copies_, 0);
    EXPECT_EQ(clipboard_.holds, 0);
    EXPECT_EQ(clipboard_.clears, 0);
    EXPECT_EQ(desktop_.owner, otherApp);
    EXPECT_EQ(desktop_.items, userClipboard);
}

TEST_F(TextCaptureServiceTest, AnApplicationThatStoppedAnsweringGetsNoCtrlC) {
    desktop_.own(otherApp, userClipboard);
    accessibility_.silent = true;
    // Whether the lookup or the element's own questions ran into the timeout.
    for (const auto& element : {std::optional<ElementAnswers>{}, std::optional(ElementAnswers{.selected = std::nullopt})}) {
        accessibility_.element = element;
        const CaptureResult result = capture();
        ASSERT_TRUE(std::holds_alternative<CaptureFailure>(result));
        EXPECT_EQ(std::get<CaptureFailure>(result).anchor.has_value(), element.has_value());
    }
    EXPECT_EQ(copies_, 0);
    EXPECT_EQ(clipboard_.clears, 0);
    EXPECT_EQ(desktop_.items, userClipboard);
}

TEST_F(TextCaptureServiceTest, OurOwnWindowInFrontIsNeitherAskedNorSentCtrlC) {
    window_.pid = ::getpid();
    accessibility_.element = ElementAnswers{.selected = "tekst"};
    EXPECT_TRUE(std::holds_alternative<CaptureFailure>(capture()));
    EXPECT_EQ(accessibility_.asked, 0);
    EXPECT_EQ(copies_, 0);
}

TEST_F(TextCaptureServiceTest, ATerminalIsReadFromPrimaryAndNeverGetsCtrlC) {
    window_.terminal = true;
    desktop_.own(otherApp, userClipboard);
    desktop_.primaryOwner = app;
    desktop_.primary = "ls -la\ncd kuca";
    // Without an element (xterm exposes none) and with one that has no selected text.
    for (const auto& element : {std::optional<ElementAnswers>{}, std::optional(ElementAnswers{.selected = std::nullopt, .terminal = true})}) {
        accessibility_.element = element;
        const CaptureResult result = capture();
        const auto* selection = std::get_if<CapturedSelection>(&result);
        ASSERT_NE(selection, nullptr);
        EXPECT_EQ(selection->text, "ls -la\ncd kuca");
        EXPECT_EQ(selection->editability, Editability::readOnly);
        EXPECT_TRUE(selection->terminal);
        EXPECT_FALSE(selection->pasteboardSnapshot);
        ASSERT_TRUE(selection->anchor);
        EXPECT_EQ(selection->anchor->frame, element ? QRect(100, 100, 400, 300) : QRect(90, 80, 420, 330));
    }
    // A multi-line text the terminal exposes is taken as it is.
    accessibility_.element = ElementAnswers{.selected = "a\nb", .terminal = true};
    EXPECT_EQ(std::get<CapturedSelection>(capture()).text, "a\nb");

    // PRIMARY made by another application is not the terminal's selection.
    accessibility_.element.reset();
    desktop_.primaryOwner = otherApp;
    EXPECT_TRUE(std::holds_alternative<CaptureFailure>(capture()));
    EXPECT_EQ(copies_, 0);
    EXPECT_EQ(clipboard_.clears, 0);
    EXPECT_EQ(desktop_.items, userClipboard);
}

TEST(TextCaptureMarker, OnlyTheExactMarkerAmongPrintableBytesCounts) {
    EXPECT_EQ(TextCaptureService::metadataText(QByteArray("a\0b\x7f" "c\xc4\x8d d~", 10)), "abc d~");
    struct Case {
        QByteArray data;
        bool marked;
    };
    for (const Case& c : {Case{QByteArray("x\0\"isFromEmptySelection\":true\0", 31), true},
                          Case{"\"isFromEmptySelection\": true", false},
                          Case{"\"isFromEmptySelection\":false", false},
                          Case{"isFromEmptySelection:true", false},
                          Case{{}, false}}) {
        EXPECT_EQ(TextCaptureService::marksEmptySelection(c.data), c.marked) << c.data.toStdString();
    }
}

}  // namespace
}  // namespace tarnovel
