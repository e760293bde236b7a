/*
 * Holds the card's state and emits each change signal only when the new value differs, so
 * listeners never redraw or animate for a repeated setting.
 */
#include "workflow/indicator_model.hpp"

namespace tarnovel {

void IndicatorModel::setPresentation(IndicatorPresentation presentation) {
    if (presentation == presentation_) return;
    presentation_ = std::move(presentation);
    emit presentationChanged();
}

void IndicatorModel::setOnScreen(bool onScreen) {
    if (onScreen == isOnScreen_) return;
    isOnScreen_ = onScreen;
    emit isOnScreenChanged();
}

void IndicatorModel::setCanReport(bool canReport) {
    if (canReport == canReport_) return;
    canReport_ = canReport;
    emit canReportChanged();
}

}  // namespace tarnovel
