/*
 * Merges a language model's rewrite into the dictionary's per-token decisions. The word tokens on
 * both sides are reduced to token keys and paired by WordAlignment::pairWords. The result then
 * keeps one decision per input decision, and only undecided words may take their paired model
 * word, under the key and known-form tests below.
 */
#include "engine/model_reconciliation.hpp"

#include <optional>
#include <string>
#include <vector>

#include "engine/bcs_tokenizer.hpp"
#include "engine/dictionary_corrector.hpp"
#include "engine/token_key.hpp"
#include "engine/unicode_text.hpp"
#include "engine/word_alignment.hpp"

namespace tarnovel::ModelReconciliation {

CorrectionResult reconcile(const CorrectionResult& result, std::string_view modelText,
                           const KnownForm& isKnownForm) {
    // The dictionary's words: their decision positions and keys.
    std::vector<std::size_t> declIndex;
    // Indexed by word ordinal; declIndex maps that ordinal back to the decision's position in
    // result.decisions.
    std::vector<std::string> layer1Keys;
    for (std::size_t p = 0; p < result.decisions.size(); ++p) {
        if (!BCSTokenizer::isWord(result.decisions[p].original)) continue;
        declIndex.push_back(p);
        layer1Keys.push_back(TokenKey::of(result.decisions[p].original));
    }
    // The model's words: the tokens themselves and their keys.
    const std::vector<std::string> modelTokens = BCSTokenizer::tokenize(modelText);
    // Pointers into modelTokens, which is const and never resized, so they stay valid for the
    // whole function.
    std::vector<const std::string*> modelWords;
    std::vector<std::string> modelKeys;
    for (const std::string& token : modelTokens) {
        if (!BCSTokenizer::isWord(token)) continue;
        modelWords.push_back(&token);
        modelKeys.push_back(TokenKey::of(token));
    }

    // Indexed by decision position; non-word positions and words left unpaired stay empty. Each
    // pair (a, b) holds an index a into layer1Keys and an index b into modelKeys and modelWords.
    std::vector<std::optional<std::size_t>> pairedWith(result.decisions.size());
    for (const auto& [a, b] : WordAlignment::pairWords(layer1Keys, modelKeys)) {
        pairedWith[declIndex[a]] = b;
    }

    CorrectionResult reconciled;
    reconciled.original = result.original;
    reconciled.decisions.reserve(result.decisions.size());
    // Inverse of declIndex. Entries at non-word positions stay 0, but they are read only for
    // paired positions, which are always words.
    std::vector<std::size_t> wordOrdinal(result.decisions.size());
    for (std::size_t w = 0; w < declIndex.size(); ++w) wordOrdinal[declIndex[w]] = w;

    for (std::size_t p = 0; p < result.decisions.size(); ++p) {
        const TokenDecision& decision = result.decisions[p];
        TokenDecision out{decision.original, decision.output, decision.kind};
        const bool undecided = decision.kind == TokenDecision::Kind::ambiguous ||
                               decision.kind == TokenDecision::Kind::outOfVocab;
        if (DictionaryCorrector::isAcronymShape(decision.original)) {
            out.output = decision.original;
        } else if (!undecided) {
            // Decided words keep the dictionary's output.
        } else if (!pairedWith[p]) {
            out.output = decision.original;
        } else {
            const std::size_t m = *pairedWith[p];
            const std::string& candidate = *modelWords[m];
            // Equal keys mean the model changed only diacritics or case: original "suma" and model
            // "šuma" both have the key "suma", so "šuma" is written.
            if (modelKeys[m] == layer1Keys[wordOrdinal[p]]) {
                out.output = candidate;
            } else if (UnicodeText::characterCount(decision.original) >= 3 && isKnownForm(candidate)) {
                out.output = candidate;
            } else {
                out.output = decision.original;
            }
        }
        // Outputs come only from the decisions, so non-word tokens keep their own text and none of
        // the model's spacing enters corrected.
        reconciled.corrected += out.output;
        reconciled.decisions.push_back(std::move(out));
    }
    return reconciled;
}

}  // namespace tarnovel::ModelReconciliation
