#pragma once

#include "engine/correction_stage.hpp"
#include "workflow/correction_outcome.hpp"
#include "workflow/indicator_anchor.hpp"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tarnovel {

class IndicatorModel;
class IndicatorPlatform;

// The small floating panel near the bottom of the screen that shows what a correction is
// doing and how it ended. While a run is working, Escape cancels it (`onCancel`); an outcome
// stays for a fixed time and then goes away by itself; a reportable outcome also shows a
// report button (`onReport`) and goes away at the next click or key press anywhere.
//
// Showing it never takes the keyboard focus from the application being corrected. Main
// thread only; delayed steps that come too late (after a newer show or finish) do nothing.
class CorrectionIndicator final : public QObject {
    Q_OBJECT

public:
    // On the desktop (the X11 panel, the Escape grab, the key and button watcher).
    explicit CorrectionIndicator(QObject* parent = nullptr);
    // Over another desktop (tests give a fake one); the indicator keeps it.
    explicit CorrectionIndicator(std::unique_ptr<IndicatorPlatform> platform, QObject* parent = nullptr);
    ~CorrectionIndicator() override;
    CorrectionIndicator(const CorrectionIndicator&) = delete;
    CorrectionIndicator& operator=(const CorrectionIndicator&) = delete;

    // Shows or updates the working card; the first call of a run presents the panel at
    // `anchor`'s screen and starts watching Escape.
    void show(CorrectionStage stage, std::optional<IndicatorAnchor> anchor);
    // Ends the run: shows `outcome` (at `anchor`'s screen, when no card is on screen yet) and
    // schedules its dismissal. A `cancelled` run that showed nothing shows nothing.
    void finish(CorrectionOutcome outcome, std::optional<IndicatorAnchor> anchor, bool canReport);
    // Stops watching Escape; the coordinator calls it as soon as the pipeline returns.
    void stopWatchingEscape();

    // Called when Escape is pressed while a run is shown as working.
    std::function<void()> onCancel;
    // Called when the user clicks the report button (after the card starts leaving).
    std::function<void()> onReport;

    // What the card shows; the card observes it.
    const IndicatorModel& model() const { return *model_; }

private:
    void present();
    void dismiss();
    void applyMouseHandling();
    void startWatchingEscape();
    void startWatchingForDismissal();
    void stopWatchingForDismissal();
    void installDismissWatch();
    void cancelPressed();

    std::unique_ptr<IndicatorPlatform> platform_;
    std::unique_ptr<IndicatorModel> model_;
    bool panelMade_ = false;
    bool watchingEscape_ = false;
    bool watchingDismissal_ = false;
    std::uint64_t dismissWatchGeneration_ = 0;
    bool isRunning_ = false;
    std::optional<IndicatorAnchor> anchor_;
    std::uint64_t presentationToken_ = 0;
};

}  // namespace tarnovel
