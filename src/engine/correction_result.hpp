#pragma once

#include <string>
#include <vector>

#include "engine/token_decision.hpp"

namespace tarnovel {

// The result of correcting one text.
struct CorrectionResult {
    std::string original;                  // the input exactly as given
    std::string corrected;                 // the outputs of all decisions, concatenated
    std::vector<TokenDecision> decisions;  // one per token, in order

    friend bool operator==(const CorrectionResult&, const CorrectionResult&) = default;
};

}  // namespace tarnovel
