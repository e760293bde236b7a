/*
 * Checks ModelReconciliation::reconcile against a model's rewrite of a sentence. A
 * CorrectionResult is first built from the tokenizer's tokens, with per-word overrides standing in
 * for the dictionary layer. The table test compares the corrected text and checks that the
 * original text, the number of decisions, and each decision's original and kind come back
 * unchanged. A second test records every word passed to the known-form predicate, to show when
 * that predicate is consulted.
 */
#include "engine/model_reconciliation.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/bcs_tokenizer.hpp"

namespace tarnovel {
namespace {

using Kind = TokenDecision::Kind;

// A dictionary result for `text`: every word unchanged unless `words` says otherwise
// (output and kind by the word as typed); non-words pass through.
CorrectionResult layer1(const std::string& text,
                        const std::map<std::string, std::pair<std::string, Kind>>& words) {
    CorrectionResult result;
    result.original = text;
    for (const std::string& token : BCSTokenizer::tokenize(text)) {
        // Word tokens start as unchanged and other tokens as nonWord, both echoing the token as
        // typed.
        TokenDecision d{token, token, BCSTokenizer::isWordToken(token) ? Kind::unchanged : Kind::nonWord};
        // Overrides match the exact typed token, case included, so "ZENA" needs its own entry
        // apart from "zena".
        if (auto it = words.find(token); it != words.end()) {
            d.output = it->second.first;
            d.kind = it->second.second;
        }
        // The corrected text is the concatenation of every decision's output in token order,
        // separators included.
        result.corrected += d.output;
        result.decisions.push_back(d);
    }
    return result;
}

// One table row holds the typed text, its dictionary overrides, the model's full text and the
// corrected text expected back.
struct Case {
    const char* name;
    std::string text;
    std::map<std::string, std::pair<std::string, Kind>> words;
    std::string model;
    std::string expected;
};

TEST(ModelReconciliation, OnlyUndecidedWordsTakeTheModelsWord) {
    const std::set<std::string> known = {"kuća", "pas", "abc"};
    const Case cases[] = {
        {"same key: taken as the model wrote it", "ovo cak radi", {{"cak", {"cak", Kind::ambiguous}}},
         "ovo čak radi", "ovo čak radi"},
        {"same key in capitals: verbatim", "ovo cak radi", {{"cak", {"cak", Kind::ambiguous}}},
         "OVO ČAK RADI", "ovo ČAK radi"},
        {"a one-word gap pairs the words, a known form is taken", "to je kuca", {{"kuca", {"kuca", Kind::outOfVocab}}},
         "to je kuća", "to je kuća"},
        {"two characters never take another key", "ti xy mi", {{"xy", {"xy", Kind::outOfVocab}}},
         "ti pas mi", "ti xy mi"},
        {"three characters take a known form", "ti xyz mi", {{"xyz", {"xyz", Kind::outOfVocab}}},
         "ti abc mi", "ti abc mi"},
        {"three characters keep an unknown one", "ti xyz mi", {{"xyz", {"xyz", Kind::outOfVocab}}},
         "ti qqq mi", "ti xyz mi"},
        {"decided words keep the dictionary's output", "zena je tu",
         {{"zena", {"žena", Kind::deterministic}}}, "zana je tu", "žena je tu"},
        {"acronyms go back to the typed text", "ZENA je tu", {{"ZENA", {"ŽENA", Kind::deterministic}}},
         "ŽENA je tu", "ZENA je tu"},
        {"unequal gaps and tails stay unpaired", "a b c d",
         {{"b", {"b", Kind::ambiguous}}, {"d", {"d", Kind::ambiguous}}}, "a c", "a b c d"},
        {"the model's spacing and punctuation are ignored", "sto je, to je.",
         {{"sto", {"sto", Kind::ambiguous}}}, "Što  je; to je!", "Što je, to je."},
        {"an unchanged model text changes nothing", "sef je tu", {{"sef", {"sef", Kind::ambiguous}}},
         "sef je tu", "sef je tu"},
        {"extra model words are ignored", "x je", {{"x", {"x", Kind::outOfVocab}}}, "ali x je bas", "x je"},
    };
    // Only the three words in the known set count as known forms, so "xyz" may become "abc" while
    // "qqq" is refused.
    const auto isKnown = [&](std::string_view w) { return known.count(std::string(w)) > 0; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CorrectionResult r = layer1(c.text, c.words);
        const CorrectionResult out = ModelReconciliation::reconcile(r, c.model, isKnown);
        EXPECT_EQ(out.corrected, c.expected);
        EXPECT_EQ(out.original, r.original);
        // ASSERT rather than EXPECT, so a size mismatch stops the case before the loop below
        // indexes past the shorter vector.
        ASSERT_EQ(out.decisions.size(), r.decisions.size());
        for (std::size_t i = 0; i < r.decisions.size(); ++i) {
            EXPECT_EQ(out.decisions[i].original, r.decisions[i].original);
            EXPECT_EQ(out.decisions[i].kind, r.decisions[i].kind);
        }
    }
}

TEST(ModelReconciliation, AKnownFormIsAskedOnlyForUndecidedWordsWithAnotherKey) {
    std::vector<std::string> asked;
    const auto isKnown = [&](std::string_view w) {
        asked.emplace_back(w);
        // Refusing every word keeps the test about which words are asked, not about what is
        // accepted.
        return false;
    };
    const CorrectionResult r = layer1("cak xyz zena", {{"cak", {"cak", Kind::ambiguous}},
                                                       {"xyz", {"xyz", Kind::outOfVocab}},
                                                       {"zena", {"žena", Kind::deterministic}}});
    ModelReconciliation::reconcile(r, "čak abc mama", isKnown);
    // "čak" shares the key of the ambiguous "cak" and is taken without asking, and "mama" sits on
    // the deterministic "zena", so only "abc", offered for the outOfVocab "xyz", reaches the
    // predicate.
    EXPECT_EQ(asked, std::vector<std::string>{"abc"});
}

}  // namespace
}  // namespace tarnovel
