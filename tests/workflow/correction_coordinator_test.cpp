#include "workflow/correction_coordinator.hpp"

#include "engine/token_decision.hpp"
#include "platform/archive/zip_package.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/log/system_log.hpp"
#include "workflow/indicator_model.hpp"
#include "workflow/indicator_platform.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnovel {
namespace {

using namespace std::chrono_literals;
using Kind = CorrectionOutcome::Kind;

QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "correction_coordinator_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

void pumpFor(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 3s) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeout.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// A desktop for the indicator that never draws; Escape is whatever the test presses.
struct QuietDesktop final : IndicatorPlatform {
    std::function<void()> onEscape;
    void after(std::chrono::milliseconds delay, std::function<void()> work) override {
        QTimer::singleShot(delay, qApp, std::move(work));
    }
    IndicatorScreens screens() const override { return {{{QRect(0, 0, 1280, 1024), QRect(0, 0, 1280, 1024)}}, {}}; }
    void makePanel(IndicatorModel&, std::function<void()>) override {}
    void movePanel(QPoint) override {}
    void orderFront() override {}
    void orderOut() override {}
    bool isPanelVisible() const override { return false; }
    void setInteractive(bool) override {}
    bool grabEscape(std::function<void()> handler) override {
        onEscape = std::move(handler);
        return true;
    }
    void watchEscape(std::function<void()> handler) override { onEscape = std::move(handler); }
    void releaseEscape() override { onEscape = nullptr; }
    void watchPresses(std::function<void()>) override {}
    void stopWatchingPresses() override {}
};

// One item with text; `clear` and writes replace it.
struct FakeClipboard final : platform::Clipboard {
    std::vector<platform::ClipboardItem> items;

    static platform::ClipboardItem textItem(const QString& text) {
        return {{{"text/plain;charset=utf-8", text.toUtf8()}}};
    }
    std::size_t itemCount() const override { return items.size(); }
    std::vector<std::string> types(std::size_t index) const override {
        std::vector<std::string> names;
        for (const auto& [type, data] : items.at(index).representations) names.push_back(type);
        return names;
    }
    std::optional<QByteArray> data(std::size_t index, const std::string& type) const override {
        for (const auto& [name, bytes] : items.at(index).representations)
            if (name == type) return bytes;
        return std::nullopt;
    }
    std::optional<QString> text() const override {
        if (items.empty()) return std::nullopt;
        if (auto bytes = data(0, "text/plain;charset=utf-8")) return QString::fromUtf8(*bytes);
        return std::nullopt;
    }
    // Each clear leaves the desktop's clipboard without an owner for a moment, which a
    // clipboard manager that refills an empty clipboard takes.
    void clear() override {
        items.clear();
        ++clears;
    }
    int clears = 0;
    void setText(const QString& text) override { items = {textItem(text)}; }
    void setTransientText(const QString& text) override { setText(text); }
    void setTextForTerminal(const QString& text) override {
        setText(text);
        primary = text;
    }
    std::optional<QString> primary;
    void writeItems(const std::vector<platform::ClipboardItem>& written) override { items = written; }
    void writeTransientItems(const std::vector<platform::ClipboardItem>& written) override { items = written; }
    bool fetchedSinceWrite(std::optional<std::uint32_t>) const override { return true; }
};

// A pipeline call that the test ends when it likes.
struct PendingCorrection {
    std::string text;
    std::stop_token stop;
    CorrectionPipeline::StageCallback onStage;
    CorrectionPipeline::Completion done;
};

CorrectionResult resultOf(const std::string& input, const std::string& output) {
    CorrectionResult result;
    result.original = input;
    result.corrected = output;
    result.decisions = {TokenDecision{input, output, input == output ? TokenDecision::Kind::unchanged
                                                                        : TokenDecision::Kind::deterministic}};
    return result;
}

const PasteboardSnapshot::Snapshot kUserClipboard = {
    {{{"text/plain;charset=utf-8", QByteArray("before")}, {"text/html", QByteArray("<b>before</b>")}}}};
constexpr unsigned long kTargetWindow = 0x400001;

// The coordinator over fakes of everything it calls, with a pipeline the test ends.
struct Harness {
    Harness() : logged([this](std::string_view line) { log.emplace_back(line); }) {
        application();
        CorrectionCoordinator::Environment env;
        env.isTrusted = [this] { return trusted; };
        env.modelInstalled = [this] { return modelInstalled; };
        env.modelDownloadConfigured = true;
        env.capture = [this]() -> CaptureResult {
            ++captures;
            if (captureFailure) return *captureFailure;
            CapturedSelection selection = selectionToCapture;
            // A copy fallback leaves the copied text on the clipboard.
            if (selection.pasteboardSnapshot) clipboard.setText(selection.text);
            return selection;
        };
        env.pipeline = [this](BCSVariant, bool withModel) -> CorrectionCoordinator::Correct {
            if (pipelineThrows) throw std::runtime_error("missingResource(dict_ije)");
            pipelinesWithModel.push_back(withModel);
            return [this](std::string text, std::stop_token stop, CorrectionPipeline::TextCallback onLayer1,
                          CorrectionPipeline::StageCallback onStage, CorrectionPipeline::Completion done) {
                onLayer1(text);
                if (layer2) {
                    onStage(CorrectionStage::correcting);
                    pending.push_back({std::move(text), std::move(stop), std::move(onStage), std::move(done)});
                    return;
                }
                done(resultOf(text, correctedText));
            };
        };
        env.modelStateName = [] { return std::string("ready"); };
        env.contextStems = [] { return std::optional<std::int64_t>(12); };
        env.selectedVariant = [] { return BCSVariant::ijekavica; };
        env.focusedWindow = [this] { return focusedWindow; };
        env.replace = [this](const PastedText& with, std::optional<PasteboardSnapshot::Snapshot> snapshot, bool terminal,
                             unsigned long pasteWindow, std::function<void(PasteResult)> onResult,
                             std::optional<QString> copiedSelection) {
            if (clipboardUnsaved) return ReplacementOutcome::clipboardUnsaved;
            rechecked.push_back(std::move(copiedSelection));
            const QString& text = with.text;
            pasted.push_back(text);
            pastedHtml.push_back(with.html);
            pastedDocument.push_back(with.officeDocument);
            pastedWithSnapshot.push_back(snapshot.has_value());
            pasteWindows.push_back(pasteWindow);
            if (terminal) {
                clipboard.setTextForTerminal(text);
                return ReplacementOutcome::leftForTerminal;
            }
            if (replaceLeavesText) {
                clipboard.setText(text);
                return ReplacementOutcome::leftOnClipboard;
            }
            // The application fetches at once, never, or when the test says (onPasteResult); or
            // it fetches and keeps the selection.
            if (pasteResult && *pasteResult != PasteResult::fetched) {
                clipboard.setText(text);
                onResult(*pasteResult);
                return ReplacementOutcome::pasteSent;
            }
            clipboard.writeItems(snapshot ? *snapshot : clipboard.items);
            ++restoresPending;
            if (pasteResult)
                onResult(PasteResult::fetched);
            else
                onPasteResult = std::move(onResult);
            return ReplacementOutcome::pasteSent;
        };
        // The paste's restore is done when the test says so (settleWriteBack).
        env.afterWriteBack = [this](std::function<void()> then) {
            if (restoresPending == 0) {
                then();
                return;
            }
            waitingForWriteBack.push_back(std::move(then));
        };
        env.clipboard = &clipboard;
        env.remember = [this](CorrectionRecord record) { records.push_back(std::move(record)); };
        env.openOnboarding = [this] { ++onboardings; };
        env.openReport = [this] { ++reports; };
        env.beep = [this] { ++beeps; };
        env.errorResetDelay = 100ms;
        envToUse = std::move(env);

        selectionToCapture.text = "Zasto je zena otisla?";
        selectionToCapture.editability = Editability::editable;
        selectionToCapture.focusWindow = kTargetWindow;
        clipboard.items = kUserClipboard;
    }

    CorrectionCoordinator& coordinator() {
        if (!made) {
            auto quiet = std::make_unique<QuietDesktop>();
            desktop = quiet.get();
            made = std::make_unique<CorrectionCoordinator>(state, std::move(envToUse),
                                                           std::make_unique<CorrectionIndicator>(std::move(quiet)));
        }
        return *made;
    }

    // Presses the shortcut and lets the run go as far as it goes without the test.
    void press() {
        coordinator().trigger();
        pumpFor(20ms);
    }
    void settleWriteBack() {
        restoresPending = 0;
        auto waiting = std::move(waitingForWriteBack);
        waitingForWriteBack.clear();
        for (auto& then : waiting) then();
    }
    void complete(std::size_t index) {
        PendingCorrection call = std::move(pending.at(index));
        call.done(resultOf(call.text, correctedText));
    }
    std::optional<CorrectionOutcome> shownOutcome() {
        const IndicatorPresentation& p = coordinator().indicator().model().presentation();
        if (p.isWorking()) return std::nullopt;
        return p.outcome();
    }
    bool logHas(std::string_view fragment) const {
        for (const std::string& line : log)
            if (line.find(fragment) != std::string::npos) return true;
        return false;
    }

    std::vector<std::string> log;
    SystemLog::ScopedSink logged;
    AppState state;
    FakeClipboard clipboard;
    CorrectionCoordinator::Environment envToUse;
    std::unique_ptr<CorrectionCoordinator> made;
    QuietDesktop* desktop = nullptr;

    bool trusted = true;
    bool modelInstalled = true;
    bool pipelineThrows = false;
    bool clipboardUnsaved = false;  // the write-back cannot save the clipboard whole
    bool layer2 = false;
    std::optional<CaptureFailure> captureFailure;
    CapturedSelection selectionToCapture;
    std::string correctedText = "Zašto je žena otišla?";
    unsigned long focusedWindow = kTargetWindow;
    bool replaceLeavesText = false;  // the write-back leaves the text (its last focus check failed)
    // Whether the application fetches a paste; none: the test tells it with onPasteResult.
    std::optional<PasteResult> pasteResult = PasteResult::fetched;
    std::function<void(PasteResult)> onPasteResult;
    int restoresPending = 0;
    std::vector<std::function<void()>> waitingForWriteBack;
    std::vector<unsigned long> pasteWindows;
    std::vector<std::optional<QString>> rechecked;  // the selection each paste is checked against

    int captures = 0;
    int onboardings = 0;
    int reports = 0;
    int beeps = 0;
    std::vector<bool> pipelinesWithModel;
    std::deque<PendingCorrection> pending;
    std::vector<QString> pasted;
    std::vector<std::optional<QByteArray>> pastedHtml;
    std::vector<std::vector<std::pair<std::string, QByteArray>>> pastedDocument;
    std::vector<bool> pastedWithSnapshot;
    std::vector<CorrectionRecord> records;
};

// How a finished run writes its result back, for each kind of target.
TEST(CorrectionCoordinatorTest, EachTargetGetsItsWriteBackOutcomeAndRecord) {
    struct Case {
        const char* name;
        Editability editability;
        bool viaCopy;         // captured with the copy fallback (a snapshot)
        bool unchanged;       // the pipeline changes nothing
        bool focusMoves;      // another window is active when the result is ready
        bool terminal;
        bool focusMovesAtTheKey;  // the write-back's own check just before Ctrl+V finds another window
        Kind outcome;
        bool pastes;
        std::optional<CorrectionRecord::Complaint> record;
        QString clipboardText;  // what the clipboard holds afterwards
        PasteResult pasteResult = PasteResult::fetched;  // how the application took the paste
    };
    const QString corrected = QString::fromUtf8("Zašto je žena otišla?");
    const Case cases[] = {
        {"editable", Editability::editable, false, false, false, false, false, Kind::corrected, true,
         CorrectionRecord::Complaint::wrongChange, "before"},
        {"unknown is pasted like editable", Editability::unknown, true, false, false, false, false, Kind::corrected,
         true, CorrectionRecord::Complaint::wrongChange, "before"},
        {"unchanged puts the clipboard back", Editability::editable, true, true, false, false, false, Kind::unchanged,
         false, CorrectionRecord::Complaint::missedChange, "before"},
        {"read-only leaves the result", Editability::readOnly, true, false, false, false, false, Kind::copied, false,
         std::nullopt, corrected},
        {"read-only terminal leaves the result", Editability::readOnly, false, false, false, true, false, Kind::copied,
         false, std::nullopt, corrected},
        {"focus moved leaves the result", Editability::editable, true, false, true, false, false, Kind::copied, false,
         std::nullopt, corrected},
        {"focus moved just before Ctrl+V leaves the result", Editability::editable, true, false, false, false, true,
         Kind::copied, true, std::nullopt, corrected},
        {"terminal leaves the result", Editability::editable, false, false, false, true, false, Kind::copied, true,
         std::nullopt, corrected},
        // Ctrl+V went out, but nothing asked for the text: nothing was pasted.
        {"a paste nobody fetched leaves the result", Editability::unknown, true, false, false, false, false,
         Kind::copied, true, std::nullopt, corrected, PasteResult::notFetched},
        // It fetched the text, and still had the selection afterwards.
        {"a paste that left the selection leaves the result", Editability::unknown, true, false, false, false, false,
         Kind::copied, true, std::nullopt, corrected, PasteResult::selectionKept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        fresh.selectionToCapture.editability = c.editability;
        if (c.viaCopy) fresh.selectionToCapture.pasteboardSnapshot = kUserClipboard;
        fresh.selectionToCapture.terminal = c.terminal;
        if (c.unchanged) fresh.correctedText = fresh.selectionToCapture.text.toStdString();
        if (c.focusMoves) fresh.focusedWindow = 0x600002;
        fresh.replaceLeavesText = c.focusMovesAtTheKey;
        fresh.pasteResult = c.pasteResult;

        fresh.press();
        ASSERT_TRUE(fresh.shownOutcome());
        EXPECT_EQ(fresh.shownOutcome()->kind, c.outcome);
        // The card tells a terminal's user the terminal's keys.
        EXPECT_EQ(fresh.shownOutcome()->toTerminal, c.outcome == Kind::copied && c.terminal);
        EXPECT_EQ(fresh.pasted.size(), c.pastes ? 1u : 0u);
        if (c.pastes) {
            EXPECT_EQ(fresh.pasted.front(), corrected);
            // The write-back checks again that the paste goes to the window the text came from.
            EXPECT_EQ(fresh.pasteWindows.front(), kTargetWindow);
        }
        ASSERT_EQ(fresh.records.size(), c.record ? 1u : 0u);
        if (c.record) {
            const CorrectionRecord& r = fresh.records.front();
            EXPECT_EQ(r.complaint, *c.record);
            EXPECT_EQ(r.original, "Zasto je zena otisla?");
            EXPECT_EQ(r.layer1Output, "Zasto je zena otisla?");
            EXPECT_EQ(r.corrected, c.unchanged ? r.original : corrected.toStdString());
            EXPECT_EQ(r.decisions.size(), 1u);
            EXPECT_GE(r.elapsed, 0.0);
        }
        EXPECT_EQ(fresh.coordinator().indicator().model().canReport(), c.record.has_value());
        EXPECT_EQ(fresh.clipboard.text(), c.clipboardText);
        // A terminal's own paste keys may take the primary selection.
        EXPECT_EQ(fresh.clipboard.primary.has_value(), c.outcome == Kind::copied && c.terminal);
        EXPECT_EQ(fresh.clipboard.clears, 0) << "the clipboard was left without an owner";
        EXPECT_EQ(fresh.state.status(), AppState::Status::idle());
        EXPECT_TRUE(fresh.logHas("1 tokens, editability="));
        EXPECT_FALSE(fresh.coordinator().isRunning());
    }
}

// A selection copied with HTML pastes its HTML with the same letters corrected beside the plain
// text; HTML that does not show the copied text, or a correction its markup cannot follow, pastes
// the plain text alone, as a selection without HTML does.
TEST(CorrectionCoordinatorTest, CopiedHtmlIsPastedCorrectedOrLeftOut) {
    struct Case {
        const char* name;
        std::optional<QByteArray> copied;
        std::optional<QByteArray> pasted;  // none: plain text only
        const char* logged = nullptr;
    };
    const Case cases[] = {
        {"formatting and a link",
         QByteArray("<p>Zasto je <b>zena</b> <a href=\"https://example.org/zena\">otisla</a>?</p>"),
         QByteArray("<p>Zašto je <b>žena</b> <a href=\"https://example.org/zena\">otišla</a>?</p>")},
        {"a word split by formatting", QByteArray("Zasto je <b>ze</b>na otisla?"), QByteArray("Zašto je <b>že</b>na otišla?")},
        {"HTML of another text", QByteArray("<b>Kuca</b> je lijepa"), std::nullopt, "textDiffers"},
        {"HTML that does not end", QByteArray("Zasto je <b class=\"x"), std::nullopt, "unclosedMarkup"},
        {"no HTML", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        fresh.selectionToCapture.pasteboardSnapshot = kUserClipboard;
        fresh.selectionToCapture.html = c.copied;
        fresh.press();
        ASSERT_EQ(fresh.pasted.size(), 1u);
        EXPECT_EQ(fresh.pasted[0], QString::fromUtf8("Zašto je žena otišla?"));
        EXPECT_EQ(fresh.pastedHtml[0], c.pasted);
        if (c.logged != nullptr) {
            EXPECT_TRUE(fresh.logHas(c.logged));
        }
        ASSERT_TRUE(fresh.shownOutcome());
        EXPECT_EQ(fresh.shownOutcome()->kind, Kind::corrected);
    }
}

// A selection copied with a word processor's own document pastes that document with the same
// letters corrected in its content, its description beside it as it came; a document that does
// not show the copied text, or is no package, pastes the plain text alone.
TEST(CorrectionCoordinatorTest, CopiedOfficeDocumentIsPastedCorrectedOrLeftOut) {
    const auto package = [](const std::string& paragraph) {
        return platform::writeZip({{"mimetype", "application/vnd.oasis.opendocument.text", false},
                                   {"content.xml", "<office:document-content><office:body><office:text><text:p>" + paragraph +
                                                       "</text:p></office:text></office:body></office:document-content>",
                                    true}});
    };
    const std::string documentType = "application/x-openoffice-embed-source-xml;windows_formatname=\"Star Embed Source (XML)\"";
    const std::pair<std::string, QByteArray> descriptor{"application/x-openoffice-objectdescriptor-xml", "descriptor"};
    struct Case {
        const char* name;
        std::string copied;
        std::optional<std::string> content;  // of the pasted document; none: plain text only
        const char* logged = nullptr;
    };
    const Case cases[] = {
        {"bold word", package("Zasto je <text:span text:style-name=\"T1\">zena</text:span> otisla?"),
         "<office:document-content><office:body><office:text><text:p>Zašto je <text:span text:style-name=\"T1\">žena"
         "</text:span> otišla?</text:p></office:text></office:body></office:document-content>"},
        {"another text", package("Kuca je lijepa"), std::nullopt, "textDiffers"},
        {"not a package", "Zasto je zena otisla?", std::nullopt, "unreadablePackage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        fresh.selectionToCapture.pasteboardSnapshot = kUserClipboard;
        fresh.selectionToCapture.officeDocument = {{documentType, QByteArray::fromStdString(c.copied)}, descriptor};
        fresh.press();
        ASSERT_EQ(fresh.pasted.size(), 1u);
        EXPECT_EQ(fresh.pasted[0], QString::fromUtf8("Zašto je žena otišla?"));
        const auto& document = fresh.pastedDocument[0];
        if (!c.content) {
            EXPECT_TRUE(document.empty());
            EXPECT_TRUE(fresh.logHas(c.logged));
        } else {
            ASSERT_EQ(document.size(), 2u);
            EXPECT_EQ(document[0].first, documentType);
            EXPECT_EQ(document[1], descriptor);
            const auto members = platform::readZip(std::string_view(document[0].second.constData(), document[0].second.size()));
            ASSERT_TRUE(std::holds_alternative<std::vector<platform::ZipMember>>(members));
            EXPECT_EQ(std::get<std::vector<platform::ZipMember>>(members).at(1).data, *c.content);
        }
        ASSERT_TRUE(fresh.shownOutcome());
        EXPECT_EQ(fresh.shownOutcome()->kind, Kind::corrected);
    }
}

// "Done" is shown, and the record kept, only once the application has fetched the pasted
// text; until then the run goes on (a newer press waits for it).
TEST(CorrectionCoordinatorTest, TheOutcomeOfAPasteWaitsForTheApplicationsFetch) {
    for (const PasteResult result : {PasteResult::fetched, PasteResult::notFetched, PasteResult::selectionKept}) {
        SCOPED_TRACE(static_cast<int>(result));
        Harness t;
        t.pasteResult = std::nullopt;
        t.press();
        ASSERT_EQ(t.pasted.size(), 1u);
        ASSERT_TRUE(t.onPasteResult);
        EXPECT_FALSE(t.shownOutcome()) << "an outcome was shown before the application fetched the text";
        EXPECT_TRUE(t.records.empty());
        EXPECT_TRUE(t.coordinator().isRunning());

        const bool pasted = result == PasteResult::fetched;
        if (!pasted) t.clipboard.setText(t.pasted.front());
        t.onPasteResult(result);
        ASSERT_TRUE(t.shownOutcome());
        EXPECT_EQ(t.shownOutcome()->kind, pasted ? Kind::corrected : Kind::copied);
        EXPECT_EQ(t.records.size(), pasted ? 1u : 0u);
        EXPECT_EQ(t.coordinator().indicator().model().canReport(), pasted);
        EXPECT_FALSE(t.coordinator().isRunning());
        EXPECT_EQ(t.logHas("did not take the paste"), !pasted);
    }
}

// Only a selection that the application copied without showing whether its field takes a
// paste is checked after the paste; a field known to be editable keeps the quick outcome.
TEST(CorrectionCoordinatorTest, OnlyACopiedSelectionOfUnknownEditabilityIsCheckedAfterThePaste) {
    struct Case {
        const char* name;
        Editability editability;
        bool viaCopy;
        bool rechecked;
    };
    const Case cases[] = {
        {"copied, editability unknown", Editability::unknown, true, true},
        {"copied from a field known editable", Editability::editable, true, false},
        {"read through accessibility, editability unknown", Editability::unknown, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        fresh.selectionToCapture.editability = c.editability;
        if (c.viaCopy) fresh.selectionToCapture.pasteboardSnapshot = kUserClipboard;
        fresh.press();
        ASSERT_EQ(fresh.rechecked.size(), 1u);
        EXPECT_EQ(fresh.rechecked.front(),
                  c.rechecked ? std::optional<QString>(fresh.selectionToCapture.text) : std::nullopt);
    }
}

// Runs that stop before the pipeline: beep, failure card, menu message, error status, and
// onboarding where the failure needs setting up first.
TEST(CorrectionCoordinatorTest, FailuresBeforeThePipelineFlashAnError) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> arrange;
        QString message;
        QString card;
        bool onboarding;
        int captures;
        const char* logLine;
    };
    const Case cases[] = {
        {"no accessibility", [](auto& t) { t.trusted = false; },
         "Grant Accessibility permission in the desktop's settings.", "Accessibility needed", true, 0,
         "[Tarnovel] hotkey fired without AT-SPI access"},
        {"no model", [](auto& t) { t.modelInstalled = false; }, "Finish setup to download the language model.",
         "Model not installed", true, 0, "[Tarnovel] hotkey fired without an installed model"},
        {"nothing selected", [](auto& t) { t.captureFailure = CaptureFailure{TextCaptureError::noSelection(), {}}; },
         "Select some text first.", "Select some text first", false, 1, "[Tarnovel] capture failed: noSelection"},
        {"no dictionary",
         [](auto& t) {
             t.pipelineThrows = true;
             t.selectionToCapture.pasteboardSnapshot = kUserClipboard;
         },
         "Couldn't load the dictionary for Ijekavica.", "Dictionary unavailable", false, 1,
         "[Tarnovel] dictionary load failed: missingResource(dict_ije)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        c.arrange(fresh);
        fresh.press();
        EXPECT_EQ(fresh.beeps, 1);
        EXPECT_EQ(fresh.shownOutcome(), CorrectionOutcome::failed(c.card));
        EXPECT_FALSE(fresh.coordinator().indicator().model().canReport());
        EXPECT_EQ(fresh.state.status(), AppState::Status::error());
        EXPECT_EQ(fresh.state.lastErrorMessage(), c.message.toStdString());
        EXPECT_EQ(fresh.onboardings, c.onboarding ? 1 : 0);
        EXPECT_EQ(fresh.captures, c.captures);
        EXPECT_TRUE(fresh.logHas(c.logLine));
        EXPECT_TRUE(fresh.pasted.empty());
        EXPECT_TRUE(fresh.records.empty());
        // The clipboard is the user's again (the copied selection is taken back).
        EXPECT_EQ(fresh.clipboard.text(), QString("before"));
        // The error status is reset by itself; the message stays.
        EXPECT_TRUE(pumpUntil([&] { return fresh.state.status() == AppState::Status::idle(); }));
        EXPECT_EQ(fresh.state.lastErrorMessage(), c.message.toStdString());
    }
}

// The write-back could not save the clipboard whole, so it pasted nothing: the run is a
// failure, with nothing changed and nothing to report.
TEST(CorrectionCoordinatorTest, AClipboardThatCannotBeSavedEndsTheRunAsAFailure) {
    Harness t;
    t.clipboardUnsaved = true;
    t.press();
    EXPECT_EQ(t.shownOutcome(), CorrectionOutcome::failed("Clipboard not answering"));
    EXPECT_EQ(t.beeps, 1);
    EXPECT_EQ(t.state.status(), AppState::Status::error());
    EXPECT_EQ(t.state.lastErrorMessage(), "The app holding the clipboard did not answer; nothing was changed.");
    EXPECT_TRUE(t.pasted.empty());
    EXPECT_TRUE(t.records.empty());
    EXPECT_EQ(t.clipboard.items, kUserClipboard);
    EXPECT_FALSE(t.coordinator().isRunning());
}

TEST(CorrectionCoordinatorTest, ABuildWithoutAModelDownloadCorrectsWithoutTheModel) {
    Harness t;
    t.modelInstalled = false;
    t.envToUse.modelDownloadConfigured = false;
    t.press();
    EXPECT_EQ(t.pipelinesWithModel, std::vector<bool>{false});
    EXPECT_EQ(t.shownOutcome(), CorrectionOutcome::corrected());
    EXPECT_EQ(t.onboardings, 0);
    EXPECT_EQ(t.beeps, 0);
}

TEST(CorrectionCoordinatorTest, StagesShowOnTheIndicatorAndInTheStatus) {
    Harness t;
    t.layer2 = true;
    t.press();
    EXPECT_EQ(t.state.status(), AppState::Status::processing(CorrectionStage::correcting));
    EXPECT_TRUE(t.coordinator().indicator().model().presentation().isWorking());
    EXPECT_TRUE(t.coordinator().isRunning());
    t.complete(0);
    EXPECT_EQ(t.state.status(), AppState::Status::idle());
    EXPECT_EQ(t.shownOutcome(), CorrectionOutcome::corrected());
}

TEST(CorrectionCoordinatorTest, EscapeDiscardsTheResultAndPutsTheClipboardBack) {
    Harness t;
    t.layer2 = true;
    t.selectionToCapture.pasteboardSnapshot = kUserClipboard;
    t.press();
    ASSERT_TRUE(t.desktop->onEscape);
    t.desktop->onEscape();
    pumpFor(20ms);
    EXPECT_TRUE(t.pending.front().stop.stop_requested());
    t.complete(0);  // the pipeline returns once it notices
    EXPECT_EQ(t.shownOutcome(), CorrectionOutcome::cancelled());
    EXPECT_TRUE(t.pasted.empty());
    EXPECT_TRUE(t.records.empty());
    EXPECT_EQ(t.clipboard.items, kUserClipboard);
    EXPECT_EQ(t.state.status(), AppState::Status::idle());
    EXPECT_TRUE(t.logHas("[Tarnovel] correction cancelled"));
}

TEST(CorrectionCoordinatorTest, ANewerPressCancelsTheRunAndStartsOnlyAfterItsCleanUp) {
    Harness t;
    t.layer2 = true;
    t.selectionToCapture.pasteboardSnapshot = kUserClipboard;
    t.press();
    ASSERT_EQ(t.pending.size(), 1u);
    t.press();
    EXPECT_TRUE(t.pending.front().stop.stop_requested());
    EXPECT_EQ(t.captures, 1) << "the second run must wait for the first to end";

    t.complete(0);
    EXPECT_EQ(t.shownOutcome(), CorrectionOutcome::cancelled());
    EXPECT_EQ(t.clipboard.items, kUserClipboard);
    ASSERT_TRUE(pumpUntil([&] { return t.pending.size() == 2; }));
    EXPECT_EQ(t.captures, 2);
    t.complete(1);
    EXPECT_EQ(t.shownOutcome(), CorrectionOutcome::corrected());
    EXPECT_EQ(t.pasted.size(), 1u);
    EXPECT_EQ(t.records.size(), 1u);
    EXPECT_FALSE(t.coordinator().isRunning());
}

TEST(CorrectionCoordinatorTest, APressSupersededWhileWaitingNeverRuns) {
    Harness t;
    t.layer2 = true;
    t.press();
    t.press();  // waits for the first
    t.press();  // supersedes the second before it started
    t.complete(0);
    ASSERT_TRUE(pumpUntil([&] { return t.pending.size() == 2; }));
    pumpFor(30ms);
    EXPECT_EQ(t.captures, 2) << "only the first and the third run capture";
    EXPECT_EQ(t.coordinator().generation(), 3);
    t.complete(1);
    EXPECT_EQ(t.pasted.size(), 1u);
    EXPECT_FALSE(t.coordinator().isRunning());
}

TEST(CorrectionCoordinatorTest, ARunCancelledBeforeItsCaptureNeverCaptures) {
    Harness t;
    t.layer2 = true;
    t.press();
    t.press();  // waits for the first
    // Escape on the card cancels the newest run, which has not captured yet.
    t.coordinator().cancel();
    t.complete(0);
    pumpFor(50ms);
    EXPECT_EQ(t.captures, 1);
    EXPECT_EQ(t.pending.size(), 1u);
    EXPECT_TRUE(t.pasted.empty());
    EXPECT_FALSE(t.coordinator().isRunning());
}

// What the user copied while the correction ran is theirs: it is never replaced by the
// snapshot of the clipboard taken before the capture's copy.
TEST(CorrectionCoordinatorTest, AClipboardChangedDuringTheRunIsLeftAsItIs) {
    const platform::ClipboardItem userCopy = FakeClipboard::textItem("copied meanwhile");
    struct Case {
        const char* name;
        bool unchanged;
        bool cancel;
    };
    for (const Case c : {Case{"unchanged", true, false}, Case{"cancelled", false, true}, Case{"pasted", false, false}}) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        fresh.layer2 = true;
        fresh.selectionToCapture.pasteboardSnapshot = kUserClipboard;
        if (c.unchanged) fresh.correctedText = fresh.selectionToCapture.text.toStdString();
        fresh.press();
        fresh.clipboard.items = {userCopy};
        if (c.cancel) fresh.coordinator().cancel();
        fresh.complete(0);
        EXPECT_EQ(fresh.clipboard.items, std::vector<platform::ClipboardItem>{userCopy});
        if (!fresh.pasted.empty()) {
            EXPECT_FALSE(fresh.pastedWithSnapshot.front());
        }
    }
}

// The program ends while the pipeline runs on a selection read by copy: the event loop that
// would finish the run ends with it, so the user's clipboard is put back at once (a clipboard
// manager then keeps it), but never over what the user copied meanwhile.
TEST(CorrectionCoordinatorTest, QuittingDuringARunPutsTheClipboardBack) {
    const platform::ClipboardItem userCopy = FakeClipboard::textItem("copied meanwhile");
    struct Case {
        const char* name;
        bool viaQuit;  // the application's quit, else the coordinator destroyed without one
        bool copiedMeanwhile;
        bool waitingPress;  // a newer press waits for the running one
    };
    const Case cases[] = {
        {"quit", true, false, false},
        {"destroyed", false, false, false},
        {"quit with a press waiting", true, false, true},
        {"quit after the user copied", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        fresh.layer2 = true;
        fresh.selectionToCapture.pasteboardSnapshot = kUserClipboard;
        fresh.press();
        ASSERT_EQ(fresh.pending.size(), 1u);
        ASSERT_EQ(fresh.clipboard.text(), fresh.selectionToCapture.text);
        if (c.waitingPress) fresh.press();
        if (c.copiedMeanwhile) fresh.clipboard.items = {userCopy};
        if (c.viaQuit) {
            QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
            QCoreApplication::exec();
        } else {
            fresh.made.reset();
        }
        EXPECT_EQ(fresh.clipboard.items,
                  c.copiedMeanwhile ? std::vector<platform::ClipboardItem>{userCopy} : kUserClipboard);
        EXPECT_TRUE(fresh.pending.front().stop.stop_requested());
        EXPECT_TRUE(fresh.logHas("quitting during a correction"));
        if (!c.viaQuit || c.waitingPress) continue;
        // Should the pipeline still return, nothing is pasted or put back a second time.
        fresh.clipboard.items = {userCopy};
        fresh.complete(0);
        pumpFor(30ms);
        EXPECT_TRUE(fresh.pasted.empty());
        EXPECT_EQ(fresh.clipboard.items, std::vector<platform::ClipboardItem>{userCopy});
    }
}

TEST(CorrectionCoordinatorTest, AnErrorStatusOutlivesASuccessUntilItsOwnReset) {
    Harness t;
    t.captureFailure = CaptureFailure{TextCaptureError::noSelection(), {}};
    t.press();
    ASSERT_EQ(t.state.status(), AppState::Status::error());
    t.captureFailure.reset();
    t.press();
    EXPECT_EQ(t.shownOutcome(), CorrectionOutcome::corrected());
    EXPECT_EQ(t.state.status(), AppState::Status::error());
    EXPECT_TRUE(pumpUntil([&] { return t.state.status() == AppState::Status::idle(); }));
}

TEST(CorrectionCoordinatorTest, TheCardsReportButtonOpensTheReportWindow) {
    Harness t;
    t.press();
    ASSERT_TRUE(t.coordinator().indicator().onReport);
    t.coordinator().indicator().onReport();
    EXPECT_EQ(t.reports, 1);
}


// A second press right behind one that pasted (a double press, 50 ms apart): it waits until the
// first paste's clipboard is back, and when it then finds no selection (the text it meant was
// just replaced), the "Done" card stays, with no beep and no error. Later, the same capture
// failure is reported as usual.
TEST(CorrectionCoordinatorTest, ASecondPressRightAfterAPasteDoesNotFlashAFailureOverIt) {
    struct Case {
        const char* name;
        std::chrono::milliseconds after;  // from the first run's paste to the second press
        bool flashes;
    };
    const Case cases[] = {{"50 ms after", 50ms, false}, {"after the repeat window", 400ms, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness t;
        t.envToUse.repeatAfterPaste = 300ms;
        t.selectionToCapture.pasteboardSnapshot = kUserClipboard;
        t.press();
        ASSERT_EQ(t.shownOutcome(), CorrectionOutcome::corrected());
        ASSERT_EQ(t.pasted.size(), 1u);

        t.captureFailure = CaptureFailure{TextCaptureError::noSelection(), {}};
        pumpFor(c.after);
        t.coordinator().trigger();
        // The restore may take long (past the repeat window): what counts is when the press came.
        pumpFor(400ms);
        // The clipboard still holds the passing text: nothing is captured before it is back.
        EXPECT_EQ(t.captures, 1);
        EXPECT_TRUE(t.coordinator().isRunning());
        t.settleWriteBack();
        ASSERT_TRUE(pumpUntil([&] { return !t.coordinator().isRunning(); }));
        EXPECT_EQ(t.captures, 2);

        EXPECT_EQ(t.beeps, c.flashes ? 1 : 0);
        EXPECT_EQ(t.shownOutcome(), c.flashes ? CorrectionOutcome::failed("Select some text first")
                                               : CorrectionOutcome::corrected());
        EXPECT_EQ(t.coordinator().indicator().model().canReport(), !c.flashes);
        EXPECT_EQ(t.state.status(), c.flashes ? AppState::Status::error() : AppState::Status::idle());
        EXPECT_EQ(t.records.size(), 1u);
        EXPECT_EQ(t.pasted.size(), 1u);
    }
}

// A repeat is only a press without a selection: one that finds new text right after a paste
// corrects it.
TEST(CorrectionCoordinatorTest, ASecondPressThatFindsTextRightAfterAPasteCorrectsIt) {
    Harness t;
    t.press();
    ASSERT_EQ(t.pasted.size(), 1u);
    t.selectionToCapture.text = "Djuro";
    t.correctedText = "Đuro";
    t.coordinator().trigger();
    pumpFor(20ms);
    EXPECT_EQ(t.captures, 1);
    t.settleWriteBack();
    ASSERT_TRUE(pumpUntil([&] { return t.pasted.size() == 2; }));
    EXPECT_EQ(t.pasted.back(), QString::fromUtf8("Đuro"));
    EXPECT_EQ(t.shownOutcome(), CorrectionOutcome::corrected());
}


// A selection is corrected up to the stated length in characters (user-perceived ones: an
// accented letter written with a combining mark is one); a longer one is refused at once with
// a failure card and a menu message, and the clipboard is the user's again.
TEST(CorrectionCoordinatorTest, ASelectionOverTheLimitIsRefusedBeforeThePipeline) {
    const QString combined = QString::fromUtf8("e\u0301");
    const struct {
        const char* name;
        QString text;
        bool refused;
    } cases[] = {
        {"at the limit", QString(50, QChar('a')), false},
        {"one over", QString(51, QChar('a')), true},
        {"at the limit in combined letters", combined.repeated(50), false},
        {"one over in combined letters", combined.repeated(51), true},
        {"many times over", QString(5000, QChar('a')), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness t;
        t.envToUse.maxSelectionCharacters = 50;
        t.selectionToCapture.text = c.text;
        t.selectionToCapture.pasteboardSnapshot = kUserClipboard;
        t.correctedText = c.text.toStdString() + "!";
        t.press();
        EXPECT_EQ(t.pipelinesWithModel.size(), c.refused ? 0u : 1u);
        EXPECT_EQ(t.pasted.size(), c.refused ? 0u : 1u);
        if (c.refused) {
            EXPECT_EQ(t.beeps, 1);
            EXPECT_EQ(t.shownOutcome(), CorrectionOutcome::failed("Selection too long"));
            EXPECT_EQ(t.state.lastErrorMessage(), "The selection is too long: select at most 50 characters.");
            EXPECT_EQ(t.state.status(), AppState::Status::error());
            EXPECT_EQ(t.clipboard.items, kUserClipboard);
            EXPECT_TRUE(t.logHas("is over the limit of 50"));
        } else {
            EXPECT_EQ(t.shownOutcome(), CorrectionOutcome::corrected());
        }
    }
}

}  // namespace
}  // namespace tarnovel
