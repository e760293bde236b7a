/*
 * Maps each outcome kind to how long the card shows it when no report is offered: failures
 * longest, cancellations shortest.
 */
#include "workflow/correction_outcome.hpp"

namespace tarnovel {

using namespace std::chrono_literals;

std::chrono::milliseconds displayTime(const CorrectionOutcome& outcome) {
    switch (outcome.kind) {
    case CorrectionOutcome::Kind::failed: return 1600ms;
    case CorrectionOutcome::Kind::corrected: return 800ms;
    case CorrectionOutcome::Kind::copied: return 1400ms;
    case CorrectionOutcome::Kind::unchanged: return 800ms;
    case CorrectionOutcome::Kind::cancelled: return 550ms;
    }
    // Only an out-of-range kind value reaches here.
    return 800ms;
}

}  // namespace tarnovel
