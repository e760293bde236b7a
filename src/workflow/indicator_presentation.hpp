#pragma once

#include "engine/correction_stage.hpp"
#include "workflow/correction_outcome.hpp"

#include <variant>

namespace tarnovel {

// What the indicator's card shows: a run's stage while it works, or how it ended.
struct IndicatorPresentation {
    std::variant<CorrectionStage, CorrectionOutcome> value = CorrectionStage::correcting;

    static IndicatorPresentation working(CorrectionStage stage) { return {stage}; }
    static IndicatorPresentation finished(CorrectionOutcome outcome) { return {std::move(outcome)}; }

    bool isWorking() const { return std::holds_alternative<CorrectionStage>(value); }
    // Only valid for the matching case.
    CorrectionStage stage() const { return std::get<CorrectionStage>(value); }
    const CorrectionOutcome& outcome() const { return std::get<CorrectionOutcome>(value); }

    friend bool operator==(const IndicatorPresentation& a, const IndicatorPresentation& b) { return a.value == b.value; }
};

}  // namespace tarnovel
