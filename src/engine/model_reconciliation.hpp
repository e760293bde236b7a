#pragma once

#include <functional>
#include <string_view>

#include "engine/correction_result.hpp"

// Sets the language model's rewrite of a text against the dictionary's decisions: the two
// word sequences are aligned by token key, and only words the dictionary left undecided
// may take the model's word.
namespace tarnovel::ModelReconciliation {

// Whether the dictionary knows a word as a form (letter case ignored).
using KnownForm = std::function<bool(std::string_view word)>;

// One decision per decision of `result`, with the same original and kind; only outputs of
// `ambiguous` and `outOfVocab` words can change, and acronym-shaped words go back to the
// text as typed. Non-word tokens keep their outputs, so the model's spacing and
// punctuation never reach the result.
CorrectionResult reconcile(const CorrectionResult& result, std::string_view modelText,
                           const KnownForm& isKnownForm);

}  // namespace tarnovel::ModelReconciliation
