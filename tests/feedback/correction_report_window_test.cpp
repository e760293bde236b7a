/*
 * Drives CorrectionReportPresenter and its CorrectionReportView as a user would: it finds widgets
 * by object name, clicks buttons and types keys. Each test remembers a record on a fresh
 * CorrectionFeedback and opens the window through the presenter. It then reads back either the
 * widget texts or the one JSON report written to the fixture's queue folder. Windows are removed
 * by deferred deletion, so the fixture flushes DeferredDelete events before it asks whether a
 * window closed. Without an endpoint a Save leaves the window on a saved page with its own Close,
 * while with an endpoint Send closes it. The layout tests measure the visible rows of every form
 * variant in English and in a Bosnian catalogue.
 */
#include "app/app_info.hpp"
#include "feedback/correction_feedback.hpp"
#include "feedback/correction_report_view.hpp"
#include "feedback/correction_report_window.hpp"
#include "feedback/report_json.hpp"
#include "feedback/report_queue.hpp"
#include "feedback_test_support.hpp"

#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTranslator>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

namespace tarnovel::testing {
namespace {

using Complaint = CorrectionRecord::Complaint;

// The fixture owns one feedback and one presenter at a time and reads the shown window through the
// presenter.
class ReportWindow : public FeedbackTest {
protected:
    // A second call in one test replaces both objects. The record is remembered before show so the
    // presenter has a correction to open. processEvents lets the new window lay itself out before
    // its widgets are read.
    void open(CorrectionRecord record, std::optional<std::string> endpoint = std::nullopt) {
        feedback_ = std::make_unique<CorrectionFeedback>(settings(std::move(endpoint)));
        presenter_ = std::make_unique<CorrectionReportPresenter>(*feedback_);
        feedback_->remember(std::move(record));
        presenter_->show();
        ASSERT_NE(window(), nullptr);
        QCoreApplication::processEvents();
    }
    // The presenter goes before the feedback it was built on. The deferred deletes it leaves
    // behind are flushed before the base fixture tears down.
    void TearDown() override {
        presenter_.reset();
        feedback_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        FeedbackTest::TearDown();
    }

    // Null once the window has closed, so view(), child() and the helpers built on them must only
    // be called while a window is open.
    QWidget* window() const { return presenter_->window(); }
    CorrectionReportView* view() const { return window()->findChild<CorrectionReportView*>(); }
    template <typename T>
    T* child(const char* name) const {
        return window()->findChild<T*>(QString::fromLatin1(name));
    }
    // Tries each widget kind that may carry the name. A missing widget yields a marker text, not a
    // crash, and shows up in the failed comparison.
    QString text(const char* name) const {
        if (auto* label = child<QLabel>(name)) return label->text();
        if (auto* edit = child<QPlainTextEdit>(name)) return edit->toPlainText();
        if (auto* box = child<QTextEdit>(name)) return box->toPlainText();
        if (auto* button = child<QPushButton>(name)) return button->text();
        return QStringLiteral("<no %1>").arg(QLatin1String(name));
    }
    // Only labels with a buddy are field captions. They come in the order findChildren returns
    // them.
    std::vector<QString> captions() const {
        std::vector<QString> found;
        for (auto* label : window()->findChildren<QLabel*>())
            if (label->buddy() != nullptr) found.push_back(label->text());
        return found;
    }
    // setPlainText emits the edit's change signal, so the view reacts as it would to typing: the
    // Send state and the redaction checks both update.
    void setText(const char* name, const QString& value) {
        auto* edit = child<QPlainTextEdit>(name);
        ASSERT_NE(edit, nullptr) << name;
        edit->setPlainText(value);
    }
    bool sendEnabled() const { return child<QPushButton>("sendButton")->isEnabled(); }
    // A closing window is only deleted when deferred deletes run, so they are flushed before
    // window() is checked for null.
    bool closed() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window() == nullptr;
    }
    // A build without an endpoint keeps the window after Save to say where the report is; its
    // Close then closes it.
    bool closedAfterSaving() {
        // Fails when the window has already closed or is not on its saved page, since in a build
        // without an endpoint neither should follow a Save.
        if (closed() || !view()->isShowingSaved()) return false;
        child<QPushButton>("closeButton")->click();
        return closed();
    }
    // Yields nothing unless exactly one report is queued, so a second save also fails the caller's
    // check.
    std::optional<FeedbackReport> savedReport() const {
        const auto files = ReportQueue::files(queue_);
        if (!files || files->size() != 1) return std::nullopt;
        std::ifstream in(files->front(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return ReportJson::decode(bytes.str());
    }
    // Saves what the window shows when TARNOVEL_SCREENSHOTS names a folder.
    void screenshot(const char* name) {
        const QByteArray folder = qgetenv("TARNOVEL_SCREENSHOTS");
        if (folder.isEmpty()) return;
        const QString file = QString::fromUtf8(folder) + QLatin1Char('/') + QLatin1String(name) + ".png";
        // Under X11 the screen is grabbed after the window is exposed, so the shot includes the
        // window manager's decorations.
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            // On a real X server: the whole screen, with the window manager's frame.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
            QTest::qWait(300);
            QGuiApplication::primaryScreen()->grabWindow(0).save(file);
            return;
        }
        QCoreApplication::processEvents();
        window()->grab().save(file);
    }

    std::unique_ptr<CorrectionFeedback> feedback_;
    std::unique_ptr<CorrectionReportPresenter> presenter_;
};

// missedChange with corrected equal to original gives no produced box, three captions, and a
// suggestion prefilled with the corrected text.
TEST_F(ReportWindow, AMissedChangeAsksForTheCorrectVersion) {
    CorrectionRecord record = sampleRecord(Complaint::missedChange);
    record.corrected = record.original;
    open(record);
    screenshot("report-missed-change");
    EXPECT_EQ(window()->windowTitle(), "Report a correction");
    EXPECT_EQ(window()->size(), QSize(540, 560));
    EXPECT_EQ(text("heading"), "What did we miss?");
    EXPECT_EQ(child<QTextEdit>("producedBox"), nullptr);
    EXPECT_EQ(captions(), (std::vector<QString>{"You selected", "The correct version", "Anything else? (optional)"}));
    EXPECT_EQ(text("originalBox"), "Sto je bilo, bilo je.");
    EXPECT_EQ(text("suggestion"), "Sto je bilo, bilo je.");
    EXPECT_EQ(child<QPlainTextEdit>("note")->placeholderText(), "Anything else? (optional)");
    // Without an endpoint the window promises no send: it saves, and says where.
    ASSERT_FALSE(QString::fromStdString(queue_.string()).startsWith(QDir::homePath() + "/"));
    // queue_ was checked above to lie outside the home folder, so the footnote shows the full path
    // rather than the "~" form.
    EXPECT_EQ(text("footnote"), QString("Saved on this computer only, in %1. Nothing is sent.")
                                    .arg(QString::fromStdString(queue_.string())));
    EXPECT_EQ(text("sendButton"), "Save");
    EXPECT_FALSE(child<QLabel>("privacyLink")->isVisible()) << "nothing is sent, so nothing is kept elsewhere";
    EXPECT_EQ(text("explanation"), "The text below is saved on this computer as a report of the mistake. Nothing is "
                                   "saved until you press Save.");
    EXPECT_TRUE(child<QPushButton>("editButton")->isVisible());
    EXPECT_FALSE(child<QWidget>("errorRow")->isVisible());
}

// wrongChange with an endpoint adds a caption named after the app's display name, shows the
// privacy link, and switches the wording from saving to sending.
TEST_F(ReportWindow, AWrongChangeShowsTheOutputWithTheChangedWordsMarked) {
    open(sampleRecord(Complaint::wrongChange), "https://reports.example.org/in");
    screenshot("report-wrong-change");
    EXPECT_EQ(text("heading"), "What should this have been?");
    const QString produced = QString::fromStdString(AppInfo::displayName()) + " produced";
    EXPECT_EQ(captions(), (std::vector<QString>{"You selected", produced, "It should have been",
                                                "Anything else? (optional)"}));
    EXPECT_EQ(text("suggestion"), "Što je bilo, bilo je.");
    EXPECT_EQ(text("footnote"), "Sent in the background; queued if you're offline.");
    EXPECT_TRUE(child<QLabel>("privacyLink")->isVisible());
    EXPECT_EQ(text("sendButton"), "Send");
    EXPECT_EQ(text("explanation"), "The text below is sent to the developer so the mistake can be reproduced. "
                                   "Nothing is sent until you press Send.");

    // The runs of the output: only the changed word is marked.
    std::vector<std::pair<QString, bool>> runs;
    // Walks the fragments of the first block. A fragment counts as marked only if it has a
    // background brush and a weight of at least DemiBold.
    const QTextBlock block = child<QTextEdit>("producedBox")->document()->firstBlock();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        runs.emplace_back(it.fragment().text(),
                          format.background().style() != Qt::NoBrush && format.fontWeight() >= QFont::DemiBold);
    }
    EXPECT_EQ(runs, (std::vector<std::pair<QString, bool>>{{"Što", true}, {" je bilo, bilo je.", false}}));
}

// With no decisions there is nothing to mark, and the box holds just the corrected text.
TEST_F(ReportWindow, WithoutDecisionsTheOutputIsThePlainCorrectedText) {
    CorrectionRecord record = sampleRecord();
    record.decisions.clear();
    open(record);
    EXPECT_EQ(text("producedBox"), "Što je bilo, bilo je.");
}

// Empty, spaces-only and mixed newline and tab texts must each disable Send, and Ctrl+Return must
// neither save nor close. " x " enables it. value_or treats a missing queue folder as empty.
TEST_F(ReportWindow, SendWaitsForASuggestion) {
    open(sampleRecord());
    for (const char* blank : {"", "   ", "\n\n \t\n"}) {
        SCOPED_TRACE(blank);
        setText("suggestion", QString::fromUtf8(blank));
        EXPECT_FALSE(sendEnabled());
        QTest::keyClick(child<QPlainTextEdit>("suggestion"), Qt::Key_Return, Qt::ControlModifier);
        EXPECT_FALSE(closed());
    }
    screenshot("report-blank-suggestion");
    setText("suggestion", " x ");
    EXPECT_TRUE(sendEnabled());
    EXPECT_TRUE(ReportQueue::files(queue_).value_or(std::vector<fs::path>{}).empty());
}

// The suggestion and the note are trimmed of surrounding whitespace. original and corrected keep
// their leading spaces and trailing newline byte for byte. redacted stays false because nothing
// was edited.
TEST_F(ReportWindow, SendTrimsTheUsersTextsAndKeepsTheSelectionAsItStood) {
    CorrectionRecord record = sampleRecord(Complaint::missedChange);
    record.original = "  Sto je bilo \n";
    record.corrected = record.original;
    open(record);
    setText("suggestion", "\n\n  Što je bilo  \n\n");
    setText("note", "\n Samo ovo. \n");
    child<QPushButton>("sendButton")->click();
    EXPECT_TRUE(closedAfterSaving());
    const auto report = savedReport();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->original, "  Sto je bilo \n");
    EXPECT_EQ(report->corrected, "  Sto je bilo \n");
    EXPECT_EQ(report->suggested, "Što je bilo");
    EXPECT_EQ(report->note, "Samo ovo.");
    EXPECT_FALSE(report->redacted);
    EXPECT_FALSE(feedback_->lastCorrection().has_value());
}

// Edit mode replaces the read-only boxes with editors and shows a notice. The notice's last label
// follows view()->isRedacted(). Any change marks the report redacted, and restoring the exact text
// clears the mark. A decomposed spelling of the corrected text does not count as an edit.
TEST_F(ReportWindow, EditingTellsWhetherTheReportLosesItsDetails) {
    open(sampleRecord());
    child<QPushButton>("editButton")->click();
    QCoreApplication::processEvents();
    auto* notice = child<QWidget>("editNotice");
    const auto noticeText = [&] { return notice->findChildren<QLabel*>().back()->text(); };
    const QString first = "Remove anything you'd rather not share. Editing means we can't reproduce the correction "
                          "automatically.";
    const QString second = "Edited. The technical details are left out of this report, because they describe the "
                           "text you removed.";
    EXPECT_TRUE(notice->isVisible());
    EXPECT_FALSE(child<QPushButton>("editButton")->isVisible());
    EXPECT_EQ(noticeText(), first);
    screenshot("report-editing");

    const struct {
        const char* box;
        QString value;
        bool redacted;
    } steps[] = {
        {"originalEditor", "Sto je bilo, [ime].", true},
        {"originalEditor", "Sto je bilo, bilo je.", false},   // restored character for character
        {"producedEditor", "Što je bilo, [ime].", true},
        {"producedEditor", QString::fromUtf8("S\xCC\x8Cto je bilo, bilo je."), false},  // only decomposed
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.value.toStdString());
        setText(step.box, step.value);
        EXPECT_EQ(view()->isRedacted(), step.redacted);
        EXPECT_EQ(noticeText(), step.redacted ? second : first);
        if (step.redacted && std::string(step.box) == "originalEditor") screenshot("report-edited");
    }
    EXPECT_TRUE(view()->isEditingText());

    // A redacted submit writes the edited original, keeps corrected as the record's own bytes
    // because that editor was restored, and leaves the trace out.
    setText("originalEditor", "Sto je bilo, [ime].");
    child<QPushButton>("sendButton")->click();
    ASSERT_TRUE(closedAfterSaving());
    const auto report = savedReport();
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->redacted);
    EXPECT_EQ(report->original, "Sto je bilo, [ime].");
    EXPECT_EQ(report->corrected, "Što je bilo, bilo je.");  // restored: the record's own bytes
    EXPECT_TRUE(report->trace.empty());
}

// A 40000-byte suggestion plus the rest of the document comes to just over 39 × 1024 bytes, so the
// error reads "(39 KB)". The window stays open with everything typed, and the correction is still
// held. The last fields are reset only for the screenshot.
TEST_F(ReportWindow, AReportTooLargeToSaveKeepsTheWindowAndEverythingTyped) {
    open(sampleRecord());
    const QString longText(40'000, QLatin1Char('a'));
    setText("suggestion", longText);
    setText("note", "moja napomena");
    child<QPushButton>("sendButton")->click();
    ASSERT_FALSE(closed());
    EXPECT_TRUE(child<QWidget>("errorRow")->isVisible());
    EXPECT_TRUE(text("errorText").startsWith("This selection is too long to report (39 KB)."));
    EXPECT_EQ(view()->errorMessage(), text("errorText"));
    EXPECT_EQ(text("suggestion"), longText);
    EXPECT_EQ(text("note"), "moja napomena");
    EXPECT_TRUE(feedback_->lastCorrection().has_value());
    setText("suggestion", "Što je bilo");
    setText("note", "");
    screenshot("report-too-large");
}

// A build that sends nothing says what it does with a report in a user's words: where it is
// kept (the home folder as "~"), and once saved, the file itself, until the user closes the
// window. A build that sends closes the window at once.
TEST_F(ReportWindow, WithoutAnEndpointTheWindowSaysWhereTheReportIsKept) {
    open(sampleRecord());
    // Without an endpoint a click saves the report and moves the window to its saved page instead
    // of closing it.
    child<QPushButton>("sendButton")->click();
    ASSERT_FALSE(closed());
    screenshot("report-saved");
    EXPECT_TRUE(view()->isShowingSaved());
    EXPECT_FALSE(child<QWidget>("form")->isVisible());
    EXPECT_EQ(text("savedHeading"), "Report saved");
    const auto files = ReportQueue::files(queue_);
    ASSERT_TRUE(files && files->size() == 1u);
    // The saved page names the file itself, with its full path here because queue_ lies outside
    // the home folder.
    EXPECT_EQ(text("savedText"), QString("It is kept on this computer only, as %1. Nothing was sent.")
                                     .arg(QString::fromStdString(files->front().string())));
    // Focus is only required when the window is active, since an inactive window may hold no focus
    // at all.
    EXPECT_TRUE(child<QPushButton>("closeButton")->hasFocus() || !window()->isActiveWindow());
    child<QPushButton>("closeButton")->click();
    EXPECT_TRUE(closed());

    // The standard folder, under the home folder, as the README names it.
    CorrectionFeedback::Settings standard = settings();
    // A queue folder under the home folder is shown with "~" in place of the home path. The view
    // is built directly, with no presenter or window.
    standard.queueFolder = fs::path(QDir::homePath().toStdString()) / ".local/share/Tarnovel/feedback-reports";
    CorrectionFeedback atHome(standard);
    CorrectionReportView form(sampleRecord(), atHome, {});
    EXPECT_EQ(form.footnote(), "Saved on this computer only, in ~/.local/share/Tarnovel/feedback-reports. Nothing is sent.");

    // Refused at once on this computer: the upload fails quietly and the report stays queued.
    open(sampleRecord(), "https://127.0.0.1:9/in");
    child<QPushButton>("sendButton")->click();
    EXPECT_TRUE(closed()) << "a report that is sent needs no word on where it stays";
}

// Plain Return in the suggestion adds a newline where the cursor sits, at the end. Ctrl+Return
// saves and shows the saved page, and Return on the focused Close closes it, with one file
// written.
TEST_F(ReportWindow, KeysCancelAndSend) {
    open(sampleRecord());
    auto* suggestion = child<QPlainTextEdit>("suggestion");
    suggestion->setFocus();
    QTest::keyClick(suggestion, Qt::Key_Return);  // a new line, not a send
    EXPECT_EQ(text("suggestion"), "Što je bilo, bilo je.\n");
    EXPECT_FALSE(closed());
    QTest::keyClick(suggestion, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(closed());
    ASSERT_TRUE(view()->isShowingSaved());
    EXPECT_TRUE(savedReport().has_value());
    QTest::keyClick(child<QPushButton>("closeButton"), Qt::Key_Return);  // Return takes the Close
    EXPECT_TRUE(closed());
    EXPECT_EQ(ReportQueue::files(queue_)->size(), 1u) << "saved once";

    // Escape from a field, and Return on a focused Cancel, cancel: nothing more is saved.
    for (const char* from : {"note", "cancelButton"}) {
        SCOPED_TRACE(from);
        // Each round remembers a new record and shows the window again before the key is sent.
        feedback_->remember(sampleRecord());
        presenter_->show();
        QWidget* focused = child<QWidget>(from);
        focused->setFocus();
        QTest::keyClick(focused, std::string(from) == "note" ? Qt::Key_Escape : Qt::Key_Return);
        EXPECT_TRUE(closed());
        EXPECT_EQ(ReportQueue::files(queue_)->size(), 1u);
    }
}

// After the suggestion is blanked, a note is typed and edit mode is entered, a new show deletes
// the first window. It builds a new one from the held record, with the default suggestion, an
// empty note, no editing and no error.
TEST_F(ReportWindow, OpeningAgainStartsAFreshForm) {
    open(sampleRecord());
    QPointer<QWidget> first = window();
    setText("suggestion", "");
    setText("note", "napomena");
    child<QPushButton>("editButton")->click();
    presenter_->show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(text("suggestion"), "Što je bilo, bilo je.");
    EXPECT_EQ(text("note"), "");
    EXPECT_FALSE(view()->isEditingText());
    EXPECT_FALSE(view()->errorMessage().has_value());
}

TEST_F(ReportWindow, NothingHeldOnlyLogsAndLeavesAnOpenWindow) {
    open(sampleRecord());
    QWidget* shown = window();
    const CorrectionRecord other = sampleRecord();
    // Submitting another record clears the held correction, so the show that follows has nothing
    // to open.
    ASSERT_FALSE(feedback_->submit(other, other.original, other.corrected, "s", "").has_value());  // clears it
    presenter_->show();
    EXPECT_TRUE(loggedContaining("[Tarnovel] report requested with nothing held"));
    EXPECT_EQ(window(), shown);
    EXPECT_TRUE(shown->isVisible());
}

// A title-bar close only hides the window, so it survives the deferred deletes. The next show
// deletes it and opens a new, visible window.
TEST_F(ReportWindow, ClosedFromTheTitleBarItIsHiddenUntilTheNextReport) {
    open(sampleRecord());
    QPointer<QWidget> first = window();
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(first.isNull());
    EXPECT_FALSE(first->isVisible());
    presenter_->show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(window()->isVisible());
}

// The rows of the form as it is laid out: every visible widget that the layouts place,
// merged into vertical bands (the footnote and the buttons share one), in window coordinates.
std::vector<std::pair<int, int>> visibleBands(QWidget* window, QLayout* layout) {
    // Collects the span [top, bottom + 1) of each visible leaf widget in window coordinates. A
    // widget whose own layout has items is walked into instead, so a container never covers its
    // rows as one span.
    std::vector<std::pair<int, int>> spans;
    std::function<void(QLayout*)> walk = [&](QLayout* from) {
        for (int i = 0; i < from->count(); ++i) {
            QLayoutItem* item = from->itemAt(i);
            if (QLayout* inner = item->layout()) {
                walk(inner);
            } else if (QWidget* widget = item->widget(); widget != nullptr && widget->isVisible()) {
                if (widget->layout() != nullptr && widget->layout()->count() > 0) {
                    walk(widget->layout());
                } else {
                    const QRect at(widget->mapTo(window, QPoint(0, 0)), widget->size());
                    spans.emplace_back(at.top(), at.bottom() + 1);
                }
            }
        }
    };
    walk(layout);
    // Sorted by top, spans that overlap or touch merge. For example, (100,130) and (125,160)
    // become (100,160), while (100,130) and (134,160) stay two bands with a gap of 4.
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int, int>> bands;
    for (const auto& span : spans) {
        if (!bands.empty() && span.first <= bands.back().second) {
            bands.back().second = std::max(bands.back().second, span.second);
        } else {
            bands.push_back(span);
        }
    }
    return bands;
}

// Eight cases cover both complaints, both languages, with and without an endpoint, and editing in
// two of them. Each case checks the fixed width, at least the starting height, and top and bottom
// margins within 22. It also checks that no gap between bands exceeds 20 and that no text box has
// shrunk below its starting height.
TEST_F(ReportWindow, TheFormLeavesNoHoleInAnyVariantOrLanguage) {
    QTranslator catalogue;
    ASSERT_TRUE(catalogue.load(QStringLiteral(TARNOVEL_BINARY_DIR "/tests/feedback/feedback_bs.qm")));
    // Rows sit 4 or 14 apart and the form has 20 of margin; anything much wider is a hole.
    constexpr int kWidestGap = 20;
    constexpr int kMargin = 20;
    const struct {
        Complaint complaint;
        bool bosnian;
        std::optional<std::string> endpoint;
        bool editing;
    } cases[] = {
        {Complaint::missedChange, false, std::nullopt, false},
        {Complaint::missedChange, true, std::nullopt, false},
        {Complaint::missedChange, false, "https://reports.example.org/in", false},
        {Complaint::missedChange, true, "https://reports.example.org/in", true},
        {Complaint::wrongChange, false, std::nullopt, false},
        {Complaint::wrongChange, true, std::nullopt, false},
        {Complaint::wrongChange, false, "https://reports.example.org/in", true},
        {Complaint::wrongChange, true, "https://reports.example.org/in", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.complaint == Complaint::missedChange ? "missed" : "wrong")
                                          << (c.bosnian ? " bs" : " en") << (c.endpoint ? " endpoint" : "")
                                          << (c.editing ? " editing" : ""));
        // Installed before open so the form is built in Bosnian. It is removed at the end of the
        // case.
        if (c.bosnian) QCoreApplication::installTranslator(&catalogue);
        CorrectionRecord record = sampleRecord(c.complaint);
        if (c.complaint == Complaint::missedChange) record.corrected = record.original;
        open(record, c.endpoint);
        if (c.editing) child<QPushButton>("editButton")->click();
        // Flushes deferred deletes and pending events so the layout measured is the settled one
        // after open and any switch to editing.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();

        EXPECT_EQ(window()->width(), 540);
        EXPECT_GE(window()->height(), 560);
        const auto bands = visibleBands(window(), view()->layout());
        ASSERT_GE(bands.size(), 2u);
        EXPECT_LE(bands.front().first, kMargin + 2);
        for (std::size_t i = 1; i < bands.size(); ++i)
            EXPECT_LE(bands[i].first - bands[i - 1].second, kWidestGap) << "above the row at y " << bands[i].first;
        // The footer sits at the bottom: the room is not simply moved under it.
        EXPECT_LE(window()->height() - bands.back().second, kMargin + 2);
        // The room goes to the text boxes, never below the height they start at.
        for (const auto& [name, least] : {std::pair{"suggestion", 84}, {"originalBox", 72}, {"originalEditor", 72},
                                          {"producedBox", 72}, {"producedEditor", 72}}) {
            if (auto* box = child<QWidget>(name)) {
                EXPECT_GE(box->height(), least) << name;
            }
        }
        if (c.bosnian) QCoreApplication::removeTranslator(&catalogue);
    }
}

// Runs a Bosnian report from start to finish: title, heading, footnote and button, the same 39 KB
// error for 40000 bytes, the saved page, and a report whose uiLanguage is "bs".
TEST_F(ReportWindow, InBosnianTheFormAndTheReportSayBosnian) {
    QTranslator catalogue;
    ASSERT_TRUE(catalogue.load(QStringLiteral(TARNOVEL_BINARY_DIR "/tests/feedback/feedback_bs.qm")));
    QCoreApplication::installTranslator(&catalogue);
    open(sampleRecord());
    screenshot("report-wrong-change-bs");
    EXPECT_EQ(window()->windowTitle(), "Prijava ispravke");
    EXPECT_EQ(text("heading"), "Kako je ovo trebalo glasiti?");
    EXPECT_EQ(text("footnote"), QString("Čuva se samo na ovom računaru, u folderu %1. Ništa se ne šalje.")
                                    .arg(QString::fromStdString(queue_.string())));
    EXPECT_EQ(text("sendButton"), "Sačuvaj");
    child<QPushButton>("editButton")->click();
    setText("originalEditor", "Sto je bilo, [ime].");
    screenshot("report-edited-bs");
    setText("suggestion", QString(40'000, QLatin1Char('a')));
    child<QPushButton>("sendButton")->click();
    EXPECT_TRUE(text("errorText").startsWith("Označeni tekst je predug za prijavu (39 KB)."));
    setText("suggestion", "Što je bilo, [ime].");
    screenshot("report-too-large-bs");
    child<QPushButton>("sendButton")->click();
    screenshot("report-saved-bs");
    EXPECT_EQ(text("savedHeading"), "Prijava je sačuvana");
    ASSERT_TRUE(closedAfterSaving());
    const auto report = savedReport();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->uiLanguage, "bs");
    QCoreApplication::removeTranslator(&catalogue);

    CorrectionRecord missed = sampleRecord(Complaint::missedChange);
    missed.corrected = missed.original;
    // The catalogue is installed again before show, so the form for the new missedChange record is
    // built with the Bosnian heading.
    QCoreApplication::installTranslator(&catalogue);
    feedback_->remember(missed);
    presenter_->show();
    EXPECT_EQ(text("heading"), "Šta smo propustili?");
    screenshot("report-missed-change-bs");
    QCoreApplication::removeTranslator(&catalogue);
}

}  // namespace
}  // namespace tarnovel::testing
