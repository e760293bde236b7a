#pragma once

#include "app/app_state.hpp"
#include "engine/bcs_variant.hpp"
#include "engine/correction_pipeline.hpp"
#include "feedback/correction_record.hpp"
#include "workflow/correction_indicator.hpp"
#include "workflow/text_capture_service.hpp"
#include "workflow/text_replacement_service.hpp"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace tarnovel {

class CorrectorRegistry;
class ModelState;
class ModelStore;

// The store's state as the diagnostic context names it: "downloading", "ready", "failed",
// "absent" or "verifying".
std::string modelStateDiagnosticName(const ModelState& state);

namespace platform {
class Clipboard;
}

// Runs one correction for each press of the shortcut, strictly one at a time: a newer press
// cancels the running correction, waits until it has ended, and only then starts; a press
// superseded before it could start never runs. A run checks the accessibility permission and
// the model, captures the selection, runs the pipeline of the selected variant, then pastes
// the result back, leaves it on the clipboard, or leaves everything as it was; it remembers a
// record for a report and shows the outcome on the indicator. Failures before the pipeline
// beep, show a failure card, put a message in the menu and the error status for 2 seconds.
// Main thread only.
class CorrectionCoordinator final : public QObject {
    Q_OBJECT

public:
    // A pipeline's correction, as the registry's pipelines run it (tests give their own).
    using Correct = std::function<void(std::string text, std::stop_token stop, CorrectionPipeline::TextCallback onLayer1,
                                       CorrectionPipeline::StageCallback onStage, CorrectionPipeline::Completion done)>;

    // What a run needs of the rest of the application and of the desktop. Every member must
    // be set; desktop() wires them to the real services.
    static constexpr std::int64_t defaultMaxSelectionCharacters = 50000;

    struct Environment {
        std::function<bool()> isTrusted;
        // Whether a model is installed (the store has a ready folder).
        std::function<bool()> modelInstalled;
        // False in a build without a model download: there a run without an installed model
        // corrects with the dictionary and the context model alone instead of failing.
        bool modelDownloadConfigured = true;
        std::function<CaptureResult()> capture;
        // The correction of `variant`'s pipeline, with the language model or without it;
        // throws (a load error of the registry) when the pipeline cannot be built.
        std::function<Correct(BCSVariant variant, bool withModel)> pipeline;
        // For the diagnostic context: the store's state name and the context model's stems.
        std::function<std::string()> modelStateName;
        std::function<std::optional<std::int64_t>()> contextStems;
        std::function<BCSVariant()> selectedVariant;
        // The X11 window that has the input focus now (0 when none or unknown).
        std::function<unsigned long()> focusedWindow;
        // Pastes `text` (with its HTML, where it has one) into `pasteWindow` (0: wherever the
        // focus is); when Ctrl+V was sent,
        // `onResult` is called later, once, with whether the application fetched the text and,
        // for a `copiedSelection` (see selectionToRecheck), whether it kept that selection.
        std::function<ReplacementOutcome(const PastedText& text, std::optional<PasteboardSnapshot::Snapshot> snapshot,
                                         bool toTerminal, unsigned long pasteWindow,
                                         std::function<void(PasteResult)> onResult,
                                         std::optional<QString> copiedSelection)>
            replace;
        // Calls back once the last paste's clipboard has been put back (at once when nothing is
        // pending); unset: at once.
        std::function<void(std::function<void()>)> afterWriteBack;
        platform::Clipboard* clipboard = nullptr;
        std::function<void(CorrectionRecord)> remember;
        std::function<void()> openOnboarding;
        std::function<void()> openReport;
        std::function<void()> beep;
        std::chrono::milliseconds errorResetDelay = std::chrono::seconds(2);
        // The longest selection a run corrects, in characters (about 20 pages). Layers 1 and 1.5
        // run on the main thread, at some 8 microseconds a character of words not seen before:
        // this size holds the desktop's input well under a second.
        std::int64_t maxSelectionCharacters = defaultMaxSelectionCharacters;
        // A press made this soon after a paste that then finds no selection is taken for a repeat
        // of the press that was just served: the text it meant was replaced a moment ago.
        std::chrono::milliseconds repeatAfterPaste = std::chrono::seconds(1);

        // The real services: the registry's pipelines and store, the process's capture,
        // clipboard, write-back and report service; `pipelineEnvironment` is the registry's,
        // for pipelines without a model. `selectedVariant`, `openOnboarding` and `openReport`
        // are left for the caller (they live in the shell). Needs the QApplication.
        static Environment desktop(CorrectorRegistry& registry, ModelStore& modelStore,
                                   CorrectionPipeline::Environment pipelineEnvironment);
    };

    // Takes the indicator over and sets its cancel and report actions.
    CorrectionCoordinator(AppState& state, Environment environment, std::unique_ptr<CorrectionIndicator> indicator,
                          QObject* parent = nullptr);
    ~CorrectionCoordinator() override;
    CorrectionCoordinator(const CorrectionCoordinator&) = delete;
    CorrectionCoordinator& operator=(const CorrectionCoordinator&) = delete;

    // One press of the shortcut: starts a new run.
    void trigger();
    // Cancels the running correction, if any (Escape on the indicator).
    void cancel();

    CorrectionIndicator& indicator() { return *indicator_; }
    // Whether a run has started and not yet ended, or waits for one that has not.
    bool isRunning() const;
    std::int64_t generation() const { return generation_; }

    // The menu's message and the card's title for a capture failure.
    static QString message(TextCaptureError error);
    static QString cardMessage(TextCaptureError error);

signals:
    // After each run that performed has ended (tests wait for it).
    void runEnded();

private:
    struct Run;

    void start(const std::shared_ptr<Run>& run);
    void perform(const std::shared_ptr<Run>& run);
    void pipelineReturned(const std::shared_ptr<Run>& run, CorrectionResult result);
    void end(const std::shared_ptr<Run>& run, const CorrectionOutcome& outcome, bool canReport);
    void finishRun(const std::shared_ptr<Run>& run);
    void flashError(const QString& message, const QString& card, std::optional<IndicatorAnchor> anchor);
    // The program ends while a run holds the clipboard's snapshot (the pipeline has not
    // returned): the run is stopped and the user's clipboard put back now, since the event
    // loop that would have done it is ending.
    void putBackBeforeExit();
    // Puts the snapshot back, only while the clipboard still holds what the copy put there.
    void restoreSnapshot(const CapturedSelection& selection);
    bool clipboardHoldsCopy(const CapturedSelection& selection) const;

    AppState& state_;
    Environment env_;
    std::unique_ptr<CorrectionIndicator> indicator_;
    std::shared_ptr<Run> runTask_;
    // The run that has captured and not yet ended (an older one than runTask_ while a newer
    // press waits for it).
    std::weak_ptr<Run> performing_;
    std::int64_t generation_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastPaste_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarnovel
