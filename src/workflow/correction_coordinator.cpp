#include "workflow/correction_coordinator.hpp"

#include "diagnostics/diagnostics.hpp"
#include "diagnostics/session_marker.hpp"
#include "engine/corrector_registry.hpp"
#include "engine/token_decision.hpp"
#include "engine/unicode_text.hpp"
#include "feedback/correction_feedback.hpp"
#include "models/model_release.hpp"
#include "models/model_store.hpp"
#include "platform/a11y/accessibility_trust.hpp"
#include "platform/a11y/active_window.hpp"
#include "platform/clipboard/bounded_clipboard.hpp"
#include "platform/clipboard/qt_clipboard.hpp"
#include "platform/log/system_log.hpp"
#include "platform/x11/x11_connection.hpp"
#include "workflow/text_replacement_service.hpp"

#include <QApplication>
#include <QTimer>
#include <QUuid>

#include <map>
#include <vector>

namespace tarnovel {

std::string modelStateDiagnosticName(const ModelState& state) {
    switch (state.kind()) {
        case ModelState::Kind::downloading: return "downloading";
        case ModelState::Kind::ready: return "ready";
        case ModelState::Kind::failed: return "failed";
        case ModelState::Kind::absent: return "absent";
        case ModelState::Kind::verifying: return "verifying";
    }
    return "absent";
}

namespace {

// The text's length in characters, counted only where it matters against `limit`: a text of no
// more UTF-16 units than that has no more characters; one of many times more is taken at its
// units without counting (counting a huge text is itself slow, and its characters could only be
// that few if nearly all were long clusters).
std::int64_t selectionLength(const QString& text, std::int64_t limit) {
    const auto units = static_cast<std::int64_t>(text.size());
    if (units <= limit) return units;
    if (units > 8 * limit) return units;
    return static_cast<std::int64_t>(UnicodeText::characterCount(text.toStdString()));
}

// The short failure titles of the card. They stand in the card's context of the catalogue,
// marked as failure titles, with the card's other texts (see CorrectionIndicatorCard::title).
struct CardTitle {
    const char* source;
    const char* comment;
};
constexpr CardTitle kAccessibilityNeeded =
    QT_TRANSLATE_NOOP3("tarnovel::CorrectionIndicatorCard", "Accessibility needed", "failure title");
constexpr CardTitle kModelNotInstalled =
    QT_TRANSLATE_NOOP3("tarnovel::CorrectionIndicatorCard", "Model not installed", "failure title");
constexpr CardTitle kSelectionTooLong =
    QT_TRANSLATE_NOOP3("tarnovel::CorrectionIndicatorCard", "Selection too long", "failure title");
constexpr CardTitle kDictionaryUnavailable =
    QT_TRANSLATE_NOOP3("tarnovel::CorrectionIndicatorCard", "Dictionary unavailable", "failure title");
constexpr CardTitle kClipboardNotAnswering =
    QT_TRANSLATE_NOOP3("tarnovel::CorrectionIndicatorCard", "Clipboard not answering", "failure title");
constexpr CardTitle kSelectionUnavailable =
    QT_TRANSLATE_NOOP3("tarnovel::CorrectionIndicatorCard", "Selection unavailable", "failure title");
constexpr CardTitle kNoAppHasFocus =
    QT_TRANSLATE_NOOP3("tarnovel::CorrectionIndicatorCard", "No app has focus", "failure title");
constexpr CardTitle kSelectSomeTextFirst =
    QT_TRANSLATE_NOOP3("tarnovel::CorrectionIndicatorCard", "Select some text first", "failure title");

QString cardTitle(CardTitle title) {
    return QCoreApplication::translate("tarnovel::CorrectionIndicatorCard", title.source, title.comment);
}

}  // namespace

// One press of the shortcut: its place in the chain and what the run keeps while it runs.
struct CorrectionCoordinator::Run {
    std::int64_t generation = 0;
    std::chrono::steady_clock::time_point pressedAt;
    std::stop_source stop;
    bool finished = false;
    // Started when this run has finished: the next run of the chain.
    std::function<void()> next;

    std::optional<CapturedSelection> selection;
    BCSVariant variant = BCSVariant::ijekavica;
    bool withModel = true;
    std::chrono::steady_clock::time_point start;
    std::chrono::system_clock::time_point capturedAt;
    std::string layer1;  // the last text the pipeline gave for Layers 1 and 1.5
};

CorrectionCoordinator::CorrectionCoordinator(AppState& state, Environment environment,
                                             std::unique_ptr<CorrectionIndicator> indicator, QObject* parent)
    : QObject(parent), state_(state), env_(std::move(environment)), indicator_(std::move(indicator)) {
    std::weak_ptr<bool> alive = alive_;
    indicator_->onCancel = [this, alive] {
        if (!alive.expired()) cancel();
    };
    indicator_->onReport = [this, alive] {
        if (!alive.expired() && env_.openReport) env_.openReport();
    };
    // Before the clipboard hands what it owns to a clipboard manager on the same signal (it
    // connects at its first write, after this): the manager is to keep the user's contents.
    if (QCoreApplication::instance() != nullptr)
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &CorrectionCoordinator::putBackBeforeExit);
}

CorrectionCoordinator::~CorrectionCoordinator() {
    putBackBeforeExit();
    alive_.reset();
    if (runTask_) runTask_->stop.request_stop();
}

void CorrectionCoordinator::putBackBeforeExit() {
    const std::shared_ptr<Run> run = performing_.lock();
    if (!run || !run->selection) return;
    run->stop.request_stop();
    if (!run->selection->pasteboardSnapshot) return;
    SystemLog::write("[Tarnovel] quitting during a correction; the clipboard is put back");
    // Put back once, from a copy: the write turns the event loop, in which the run's own
    // clean-up may come and end the run; it then finds nothing to restore.
    CapturedSelection selection = *run->selection;
    run->selection->pasteboardSnapshot.reset();
    restoreSnapshot(selection);
}

bool CorrectionCoordinator::isRunning() const { return runTask_ && !runTask_->finished; }

void CorrectionCoordinator::cancel() {
    // The generation stays: the run is stopped, not superseded.
    if (runTask_) runTask_->stop.request_stop();
}

void CorrectionCoordinator::trigger() {
    const std::shared_ptr<Run> previous = runTask_;
    const std::int64_t mine = ++generation_;
    if (previous) previous->stop.request_stop();

    auto run = std::make_shared<Run>();
    run->generation = mine;
    run->pressedAt = std::chrono::steady_clock::now();
    runTask_ = run;

    std::weak_ptr<bool> alive = alive_;
    auto go = [this, alive, run] {
        if (!alive.expired()) start(run);
    };
    // A cancelled run first goes through its own clean-up, so that the clipboard is back
    // before the next run captures.
    if (previous && !previous->finished) {
        previous->next = std::move(go);
    } else {
        QTimer::singleShot(0, this, std::move(go));
    }
}

void CorrectionCoordinator::start(const std::shared_ptr<Run>& run) {
    if (generation_ != run->generation) {
        // A newer press came meanwhile: this one never runs.
        finishRun(run);
        return;
    }
    if (!env_.afterWriteBack) {
        perform(run);
        return;
    }
    // Until the last paste's clipboard is back, the clipboard holds our passing text: a copy
    // fallback would save it as the user's, and that restore would land in the middle of it.
    std::weak_ptr<bool> alive = alive_;
    env_.afterWriteBack([this, alive, run] {
        if (alive.expired()) return;
        if (generation_ != run->generation) {
            finishRun(run);
            return;
        }
        perform(run);
    });
}

void CorrectionCoordinator::perform(const std::shared_ptr<Run>& run) {
    if (!env_.isTrusted()) {
        SystemLog::write("[Tarnovel] hotkey fired without AT-SPI access");
        flashError(tr("Grant Accessibility permission in the desktop's settings."), cardTitle(kAccessibilityNeeded),
                   std::nullopt);
        env_.openOnboarding();
        finishRun(run);
        return;
    }
    run->withModel = env_.modelInstalled();
    if (!run->withModel && env_.modelDownloadConfigured) {
        SystemLog::write("[Tarnovel] hotkey fired without an installed model");
        flashError(tr("Finish setup to download the language model."), cardTitle(kModelNotInstalled), std::nullopt);
        env_.openOnboarding();
        finishRun(run);
        return;
    }
    // Cancelled while it waited for the run before it (Escape on that run's card): nothing
    // is read, nothing is touched.
    if (run->stop.stop_requested()) {
        SystemLog::write("[Tarnovel] correction cancelled");
        end(run, CorrectionOutcome::cancelled(), false);
        return;
    }

    CaptureResult captured = env_.capture();
    if (const auto* failure = std::get_if<CaptureFailure>(&captured)) {
        // Counted from the press, not the capture: the capture waits for the paste's restore,
        // which may take its time.
        if (failure->error.kind == TextCaptureError::Kind::noSelection && lastPaste_ &&
            run->pressedAt - *lastPaste_ < env_.repeatAfterPaste) {
            // A second press right behind one that pasted: its text is the one just replaced.
            // The card of that correction stays; a failure over it would say the correction failed.
            SystemLog::write("[Tarnovel] no selection right after a paste; the press is taken for a repeat");
            finishRun(run);
            return;
        }
        SystemLog::write("[Tarnovel] capture failed: %s", describe(failure->error).c_str());
        flashError(message(failure->error), cardMessage(failure->error), failure->anchor);
        finishRun(run);
        return;
    }
    run->selection = std::get<CapturedSelection>(std::move(captured));
    performing_ = run;
    const CapturedSelection& selection = *run->selection;
    if (const auto length = selectionLength(selection.text, env_.maxSelectionCharacters);
        length > env_.maxSelectionCharacters) {
        // Correcting it would hold the desktop's input for many seconds.
        SystemLog::write("[Tarnovel] selection of %lld chars is over the limit of %lld",
                         static_cast<long long>(length), static_cast<long long>(env_.maxSelectionCharacters));
        flashError(tr("The selection is too long: select at most %L1 characters.").arg(env_.maxSelectionCharacters),
                   cardTitle(kSelectionTooLong), selection.anchor);
        restoreSnapshot(selection);
        finishRun(run);
        return;
    }

    run->variant = env_.selectedVariant();
    Correct correct;
    try {
        correct = env_.pipeline(run->variant, run->withModel);
    } catch (const std::exception& error) {
        SystemLog::write("[Tarnovel] dictionary load failed: %s", error.what());
        flashError(tr("Couldn't load the dictionary for %1.")
                       .arg(QString::fromUtf8(BCSVariants::label(run->variant).data(),
                                              static_cast<qsizetype>(BCSVariants::label(run->variant).size()))),
                   cardTitle(kDictionaryUnavailable), selection.anchor);
        restoreSnapshot(selection);
        finishRun(run);
        return;
    }

    Diagnostics::updateContext(env_.modelStateName(), ModelRelease::version, BCSVariants::rawValue(run->variant),
                               true, env_.contextStems());

    run->start = std::chrono::steady_clock::now();
    run->capturedAt = std::chrono::system_clock::now();
    run->layer1.clear();

    std::weak_ptr<bool> alive = alive_;
    auto onLayer1 = [run](const std::string& text) { run->layer1 = text; };
    auto onStage = [this, alive, run](CorrectionStage stage) {
        if (alive.expired()) return;
        state_.setStatus(AppState::Status::processing(stage));
        indicator_->show(stage, run->selection->anchor);
        SessionMarker::recordPhase(stage == CorrectionStage::warmingUp ? SessionMarker::Phase::loadingModel
                                                                       : SessionMarker::Phase::correcting);
    };
    auto done = [this, alive, run](CorrectionResult result) {
        if (!alive.expired()) pipelineReturned(run, std::move(result));
    };
    correct(selection.text.toStdString(), run->stop.get_token(), onLayer1, onStage, done);
}

void CorrectionCoordinator::pipelineReturned(const std::shared_ptr<Run>& run, CorrectionResult result) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - run->start).count();
    SessionMarker::recordPhase(SessionMarker::Phase::idle);
    if (state_.status().kind() != AppState::Status::Kind::error) state_.setStatus(AppState::Status::idle());
    indicator_->stopWatchingEscape();

    const CapturedSelection& selection = *run->selection;
    if (run->stop.stop_requested()) {
        SystemLog::write("[Tarnovel] correction cancelled");
        restoreSnapshot(selection);
        end(run, CorrectionOutcome::cancelled(), false);
        return;
    }

    const std::string original = selection.text.toStdString();
    SystemLog::write("[Tarnovel] %d tokens, editability=%s, %d chars in, %d chars out",
                     static_cast<int>(result.decisions.size()), caseName(selection.editability),
                     static_cast<int>(UnicodeText::characterCount(original)),
                     static_cast<int>(UnicodeText::characterCount(result.corrected)));

    std::map<std::string, std::int64_t> histogram;
    bool usedLayer2 = false;
    for (const TokenDecision& decision : result.decisions) {
        ++histogram[std::string(TokenDecision::rawValue(decision.kind))];
        if (decision.kind == TokenDecision::Kind::ambiguous || decision.kind == TokenDecision::Kind::outOfVocab)
            usedLayer2 = true;
    }
    Diagnostics::noteCorrection(static_cast<std::int64_t>(result.decisions.size()), histogram, usedLayer2, elapsed);
    SessionMarker::recordCorrection();

    const QString corrected = QString::fromStdString(result.corrected);
    // One write that replaces the contents: a clear before it would leave the clipboard
    // without an owner, and a clipboard manager that refills an empty clipboard could put
    // the user's old text back after our write.
    auto leaveOnClipboard = [this, &corrected] { env_.clipboard->setText(corrected); };

    CorrectionRecord record;
    record.id = QUuid::createUuid();
    record.original = original;
    record.layer1Output = run->layer1;
    record.corrected = result.corrected;
    record.decisions = std::move(result.decisions);
    record.variant = run->variant;
    record.complaint = CorrectionRecord::Complaint::wrongChange;
    record.elapsed = elapsed;
    record.capturedAt = run->capturedAt;

    if (UnicodeText::canonicallyEqual(record.corrected, original)) {
        restoreSnapshot(selection);
        record.complaint = CorrectionRecord::Complaint::missedChange;
        env_.remember(std::move(record));
        end(run, CorrectionOutcome::unchanged(), true);
        return;
    }
    if (selection.editability == Editability::readOnly) {
        if (selection.terminal)
            env_.clipboard->setTextForTerminal(corrected);
        else
            leaveOnClipboard();
        end(run, CorrectionOutcome::copied(selection.terminal), false);
        return;
    }
    if (selection.focusWindow != 0 && env_.focusedWindow() != selection.focusWindow) {
        // A paste now would land in whatever window the user went on to.
        SystemLog::write("[Tarnovel] focus moved during the correction; the result is left on the clipboard");
        leaveOnClipboard();
        end(run, CorrectionOutcome::copied(), false);
        return;
    }

    // Restore the snapshot only while the clipboard still holds our copy; otherwise what the
    // user copied meanwhile is what comes back after the paste.
    std::optional<PasteboardSnapshot::Snapshot> snapshot;
    if (selection.pasteboardSnapshot && clipboardHoldsCopy(selection)) snapshot = selection.pasteboardSnapshot;
    std::weak_ptr<bool> alive = alive_;
    // The outcome is known once the application has fetched the text, or has not by the end of
    // the wait: a paste that nobody fetched changed nothing, nor did one after which the
    // application still had the selection.
    auto onResult = [this, alive, run, record = std::make_shared<CorrectionRecord>(std::move(record))](PasteResult pasted) {
        if (alive.expired()) return;
        if (pasted != PasteResult::fetched) {
            SystemLog::write("[Tarnovel] the application did not take the paste; the result is on the clipboard");
            end(run, CorrectionOutcome::copied(), false);
            return;
        }
        lastPaste_ = std::chrono::steady_clock::now();
        env_.remember(std::move(*record));
        end(run, CorrectionOutcome::corrected(), true);
    };
    const ReplacementOutcome written =
        env_.replace(pastedCorrection(selection, corrected), std::move(snapshot), selection.terminal,
                     selection.focusWindow, std::move(onResult), selectionToRecheck(selection));
    if (written == ReplacementOutcome::clipboardUnsaved) {
        // Nothing was touched: the field and the user's clipboard are as they were.
        flashError(tr("The app holding the clipboard did not answer; nothing was changed."),
                   cardTitle(kClipboardNotAnswering), selection.anchor);
        finishRun(run);
        return;
    }
    if (written != ReplacementOutcome::pasteSent) {
        end(run, CorrectionOutcome::copied(written == ReplacementOutcome::leftForTerminal), false);
        return;
    }
    // The write-back puts the user's contents back now; nothing is left for the run to restore
    // (unless the run has already ended).
    if (run->selection) run->selection->pasteboardSnapshot.reset();
}

void CorrectionCoordinator::end(const std::shared_ptr<Run>& run, const CorrectionOutcome& outcome, bool canReport) {
    indicator_->finish(outcome, run->selection ? run->selection->anchor : std::nullopt, canReport);
    finishRun(run);
}

void CorrectionCoordinator::finishRun(const std::shared_ptr<Run>& run) {
    run->finished = true;
    run->selection.reset();
    if (generation_ == run->generation && runTask_ == run) runTask_.reset();
    emit runEnded();
    if (run->next) {
        // Asynchronously, as a task of its own: the run that ends here is still on the stack.
        QTimer::singleShot(0, this, std::move(run->next));
        run->next = nullptr;
    }
}

void CorrectionCoordinator::flashError(const QString& message, const QString& card,
                                       std::optional<IndicatorAnchor> anchor) {
    env_.beep();
    indicator_->finish(CorrectionOutcome::failed(card), anchor, false);
    state_.setLastErrorMessage(message.toStdString());
    state_.setStatus(AppState::Status::error());
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(env_.errorResetDelay, this, [this, alive] {
        if (alive.expired()) return;
        if (state_.status().kind() == AppState::Status::Kind::error) state_.setStatus(AppState::Status::idle());
    });
}

bool CorrectionCoordinator::clipboardHoldsCopy(const CapturedSelection& selection) const {
    const std::optional<QString> now = env_.clipboard->text();
    return now && *now == selection.text;
}

void CorrectionCoordinator::restoreSnapshot(const CapturedSelection& selection) {
    if (!selection.pasteboardSnapshot) return;
    if (!clipboardHoldsCopy(selection)) {
        SystemLog::write("[Tarnovel] the clipboard changed during the correction; it is left as it is");
        return;
    }
    PasteboardSnapshot::restore(*selection.pasteboardSnapshot, *env_.clipboard);
}

QString CorrectionCoordinator::message(TextCaptureError error) {
    switch (error.kind) {
        case TextCaptureError::Kind::axError: return tr("Selection unavailable in this app.");
        case TextCaptureError::Kind::notTrusted: return tr("Grant Accessibility permission in the desktop's settings.");
        case TextCaptureError::Kind::noFocusedElement: return tr("No app has keyboard focus.");
        case TextCaptureError::Kind::noSelection: return tr("Select some text first.");
    }
    return {};
}

QString CorrectionCoordinator::cardMessage(TextCaptureError error) {
    switch (error.kind) {
        case TextCaptureError::Kind::axError: return cardTitle(kSelectionUnavailable);
        case TextCaptureError::Kind::notTrusted: return cardTitle(kAccessibilityNeeded);
        case TextCaptureError::Kind::noFocusedElement: return cardTitle(kNoAppHasFocus);
        case TextCaptureError::Kind::noSelection: return cardTitle(kSelectSomeTextFirst);
    }
    return {};
}

CorrectionCoordinator::Environment CorrectionCoordinator::Environment::desktop(
    CorrectorRegistry& registry, ModelStore& modelStore, CorrectionPipeline::Environment pipelineEnvironment) {
    Environment env;
    env.isTrusted = [] { return platform::AccessibilityTrust::isTrusted(); };
    env.modelInstalled = [&modelStore] { return modelStore.readyDirectory().has_value(); };
    env.modelDownloadConfigured = ModelRelease::expectedSHA256() != ModelRelease::placeholderSHA256;
    auto capture = std::make_shared<TextCaptureService>();
    env.capture = [capture] { return capture->captureSelectedText(); };
    env.pipeline = [&registry, pipelineEnvironment](BCSVariant variant, bool withModel) -> Correct {
        auto pipeline = std::make_shared<CorrectionPipeline>(
            withModel ? registry.pipeline(variant)
                      // No model can be installed in this build: the pipeline gives the result of
                      // the dictionary and the context model.
                      : CorrectionPipeline(registry.corrector(variant),
                                           std::shared_ptr<Layer2Corrector>(std::shared_ptr<void>(), &registry.layer2()),
                                           {}, registry.contextModel(), pipelineEnvironment));
        return [pipeline, withModel](std::string text, std::stop_token stop, CorrectionPipeline::TextCallback onLayer1,
                                     CorrectionPipeline::StageCallback onStage, CorrectionPipeline::Completion done) {
            // Without a model the pipeline's attempt to reach one is no stage worth showing.
            if (!withModel) onStage = nullptr;
            pipeline->correct(std::move(text), std::move(stop), std::move(onLayer1), std::move(onStage), std::move(done));
        };
    };
    env.modelStateName = [&modelStore] { return modelStateDiagnosticName(modelStore.state()); };
    env.contextStems = [&registry]() -> std::optional<std::int64_t> {
        const std::shared_ptr<ContextModel> model = registry.contextModel();
        if (!model) return std::nullopt;
        return static_cast<std::int64_t>(model->stemCount());
    };
    env.focusedWindow = [] { return platform::activeWindowId(platform::X11Connection::shared()); };
    auto replacement = std::make_shared<TextReplacementService>();
    // The clipboard as the capture reads it: the copy's owner is asked directly, not a copy of
    // the contents this process kept from before the capture, and our writes are sure to take.
    platform::Clipboard* clipboard = &platform::BoundedClipboard::general();
    env.replace = [replacement](const PastedText& text, std::optional<PasteboardSnapshot::Snapshot> snapshot,
                                bool toTerminal, unsigned long pasteWindow, std::function<void(PasteResult)> onResult,
                                std::optional<QString> copiedSelection) {
        return replacement->replace(text, std::move(snapshot), toTerminal, pasteWindow, std::move(onResult),
                                    std::move(copiedSelection));
    };
    env.afterWriteBack = [replacement](std::function<void()> then) { replacement->whenSettled(std::move(then)); };
    env.clipboard = clipboard;
    env.remember = [](CorrectionRecord record) { CorrectionFeedback::shared().remember(std::move(record)); };
    env.beep = [] { QApplication::beep(); };
    return env;
}

}  // namespace tarnovel
