#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnovel {

// The engine's decision for one token. The outputs of a text's decisions, in order,
// concatenate to the corrected text.
struct TokenDecision {
    enum class Kind {
        nonWord,        // not a word; output equals original
        unchanged,      // decided, output equals original
        deterministic,  // decided, output differs from original
        ambiguous,      // spellings compete and none dominates
        outOfVocab,     // unknown to the dictionary and the repairs
    };

    std::string original;  // the token exactly as it stood in the input
    std::string output;    // what is written in its place
    Kind kind = Kind::nonWord;

    friend bool operator==(const TokenDecision&, const TokenDecision&) = default;

    // The raw value that reports and diagnostics carry ("non_word", "out_of_vocab", ...).
    static std::string_view rawValue(Kind kind);
    // None for any string that is not exactly a raw value.
    static std::optional<Kind> kindFromRawValue(std::string_view raw);
};

}  // namespace tarnovel
