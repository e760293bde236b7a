/*
 * Maps each TokenDecision::Kind to its raw string and parses a string back to a Kind by comparing
 * it with each raw value in turn.
 */
#include "engine/token_decision.hpp"

#include <array>

namespace tarnovel {

std::string_view TokenDecision::rawValue(Kind kind) {
    switch (kind) {
        case Kind::nonWord: return "non_word";
        case Kind::unchanged: return "unchanged";
        case Kind::deterministic: return "deterministic";
        case Kind::ambiguous: return "ambiguous";
        case Kind::outOfVocab: return "out_of_vocab";
    }
    // Reached only by a value outside the enumerators; it yields an empty view.
    return {};
}

std::optional<TokenDecision::Kind> TokenDecision::kindFromRawValue(std::string_view raw) {
    // Only kinds listed here can be parsed back, so a new enumerator must be added here as well as
    // to rawValue.
    static constexpr std::array kinds{Kind::nonWord, Kind::unchanged, Kind::deterministic, Kind::ambiguous,
                                      Kind::outOfVocab};
    for (Kind kind : kinds) {
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

}  // namespace tarnovel
