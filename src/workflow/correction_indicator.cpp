#include "workflow/correction_indicator.hpp"

#include "platform/log/system_log.hpp"
#include "workflow/indicator_model.hpp"
#include "workflow/indicator_platform.hpp"
#include "workflow/indicator_x11_platform.hpp"

namespace tarnovel {

using namespace std::chrono_literals;

namespace {

// From a reportable finish to watching for the click or key press that dismisses it, so that
// the user's own key still travelling (the release of the shortcut) does not.
constexpr std::chrono::milliseconds armingDelay{450};
// The exit animation's length: the panel leaves the screen after it.
constexpr std::chrono::milliseconds orderOutDelay{260};

}  // namespace

CorrectionIndicator::CorrectionIndicator(QObject* parent)
    : CorrectionIndicator(std::make_unique<IndicatorX11Platform>(), parent) {}

CorrectionIndicator::CorrectionIndicator(std::unique_ptr<IndicatorPlatform> platform, QObject* parent)
    : QObject(parent), platform_(std::move(platform)), model_(std::make_unique<IndicatorModel>()) {
    QPointer<CorrectionIndicator> self(this);
    model_->onReport = [self] {
        if (!self) return;
        self->dismiss();
        if (self->onReport) self->onReport();
    };
}

CorrectionIndicator::~CorrectionIndicator() {
    // The grab and the watchers must not outlive the run's owner.
    stopWatchingEscape();
    stopWatchingForDismissal();
}

void CorrectionIndicator::show(CorrectionStage stage, std::optional<IndicatorAnchor> anchor) {
    model_->setPresentation(IndicatorPresentation::working(stage));
    model_->setCanReport(false);
    applyMouseHandling();
    stopWatchingForDismissal();
    if (isRunning_) return;  // a later stage of the same run: only the text changes

    isRunning_ = true;
    anchor_ = anchor;
    ++presentationToken_;
    startWatchingEscape();
    present();
}

void CorrectionIndicator::finish(CorrectionOutcome outcome, std::optional<IndicatorAnchor> anchor, bool canReport) {
    isRunning_ = false;
    stopWatchingEscape();
    const bool wasOnScreen = model_->isOnScreen();
    if (!wasOnScreen && outcome.kind == CorrectionOutcome::Kind::cancelled) return;

    const std::chrono::milliseconds shownFor = canReport ? reportableDisplayTime : displayTime(outcome);
    model_->setPresentation(IndicatorPresentation::finished(std::move(outcome)));
    model_->setCanReport(canReport);
    applyMouseHandling();
    if (!wasOnScreen) {
        anchor_ = anchor;
        present();
    }

    const std::uint64_t token = ++presentationToken_;
    if (canReport) startWatchingForDismissal();
    QPointer<CorrectionIndicator> self(this);
    platform_->after(shownFor, [self, token] {
        if (self && self->presentationToken_ == token) self->dismiss();
    });
}

void CorrectionIndicator::present() {
    if (!panelMade_) {
        QPointer<CorrectionIndicator> self(this);
        platform_->makePanel(*model_, [self] {
            if (self && self->model_->onReport) self->model_->onReport();
        });
        panelMade_ = true;
    }
    applyMouseHandling();
    const QPoint card = IndicatorPlacement::cardOrigin(anchor_, IndicatorPlacement::cardSize, platform_->screens());
    platform_->movePanel(IndicatorPlacement::panelOrigin(card));
    if (model_->isOnScreen()) return;  // already shown: it only moves

    platform_->orderFront();
    // One turn later, so that the first frame is the hidden look and the entry animates.
    QPointer<CorrectionIndicator> self(this);
    platform_->after(0ms, [self] {
        if (self) self->model_->setOnScreen(true);
    });
}

void CorrectionIndicator::dismiss() {
    if (!panelMade_ || !platform_->isPanelVisible()) return;
    model_->setCanReport(false);
    applyMouseHandling();
    stopWatchingForDismissal();
    model_->setOnScreen(false);

    const std::uint64_t token = presentationToken_;
    QPointer<CorrectionIndicator> self(this);
    platform_->after(orderOutDelay, [self, token] {
        if (self && self->presentationToken_ == token) self->platform_->orderOut();
    });
}

void CorrectionIndicator::applyMouseHandling() {
    if (panelMade_) platform_->setInteractive(model_->canReport());
}

void CorrectionIndicator::startWatchingEscape() {
    if (watchingEscape_) return;
    QPointer<CorrectionIndicator> self(this);
    auto onEscape = [self] {
        if (self) self->cancelPressed();
    };
    if (!platform_->grabEscape(onEscape)) {
        SystemLog::write("[Tarnovel] Escape key grab unavailable; Escape will reach the app below");
        platform_->watchEscape(onEscape);
    }
    watchingEscape_ = true;
}

void CorrectionIndicator::stopWatchingEscape() {
    if (!watchingEscape_) return;
    platform_->releaseEscape();
    watchingEscape_ = false;
}

void CorrectionIndicator::cancelPressed() {
    // Never inside the X event handler that saw the key: the cancel action may end the run.
    QPointer<CorrectionIndicator> self(this);
    platform_->after(0ms, [self] {
        if (self && self->onCancel) self->onCancel();
    });
}

void CorrectionIndicator::startWatchingForDismissal() {
    stopWatchingForDismissal();
    const std::uint64_t generation = dismissWatchGeneration_;
    QPointer<CorrectionIndicator> self(this);
    platform_->after(armingDelay, [self, generation] {
        if (self && self->dismissWatchGeneration_ == generation) self->installDismissWatch();
    });
}

void CorrectionIndicator::installDismissWatch() {
    QPointer<CorrectionIndicator> self(this);
    platform_->watchPresses([self] {
        if (self) self->dismiss();
    });
    watchingDismissal_ = true;
}

void CorrectionIndicator::stopWatchingForDismissal() {
    ++dismissWatchGeneration_;
    if (!watchingDismissal_) return;
    platform_->stopWatchingPresses();
    watchingDismissal_ = false;
}

}  // namespace tarnovel
