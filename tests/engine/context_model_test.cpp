/*
 * Tests ContextModel, which reads each stem's candidate forms, with their log priors, log defaults
 * and thresholds, from an SQLite meta table, and per-feature weights from a weights table. It then
 * re-decides ambiguous Layer 1 words from their neighbouring words. Each test writes a small
 * database through the fixture and builds a fake Layer 1 result with resultOf. It checks neighbour
 * selection and features, scoring and probabilities, thresholds, which rows are read, that weights
 * are read lazily, and how failures to open are reported.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "engine/context_model.hpp"
#include "sqlite_fixture.hpp"

namespace tarnovel {
namespace {

using Kind = TokenDecision::Kind;
using fixture::MetaRow;
using fixture::WeightRow;
using Context = ContextModel::Context;

// A Layer 1 result in which every word is of `kind`.
CorrectionResult resultOf(const std::vector<std::string>& tokens, Kind kind = Kind::ambiguous) {
    CorrectionResult result;
    for (const std::string& token : tokens) {
        // A token counts as a word when its first byte passes std::isalpha. Spaces, punctuation
        // and line breaks become nonWord decisions, which the model skips when it counts distance.
        const bool word = !token.empty() && std::isalpha(static_cast<unsigned char>(token[0]));
        // Original and corrected are both the token, so the built result's original and corrected
        // texts are equal and every word starts undecided with the given kind.
        result.decisions.push_back(TokenDecision{token, token, word ? kind : Kind::nonWord});
        result.original += token;
        result.corrected += token;
    }
    return result;
}

class ContextModelTest : public ::testing::Test {
protected:
    // Writes the rows to the same path in the fixture's temporary directory and opens a model over
    // that file.
    ContextModel open(const std::vector<MetaRow>& meta, const std::vector<WeightRow>& weights = {}) {
        fixture::writeContextModel(dir / "context_model.sqlite", meta, weights);
        return ContextModel(dir / "context_model.sqlite");
    }

    // "sto" is "što" before "je" and "sto" after "radni"; otherwise the priors lean to "što".
    ContextModel openSto(std::optional<double> threshold = 0.9) {
        // Worked numbers: both forms have default log 0.5, so an unweighted feature such as "b=je"
        // adds the same to both. Before "je": p(što) = 0.6·0.99 / (0.6·0.99 + 0.4·0.01) ≈ 0.993,
        // which clears 0.9. After "radni": p(sto) = 0.4·0.99 / (0.4·0.99 + 0.6·0.01) ≈ 0.985. With
        // no neighbours, p(što) = 0.6, below 0.9.
        return open({{"sto", "što", std::log(0.6), std::log(0.5), threshold},
                     {"sto", "sto", std::log(0.4), std::log(0.5), threshold}},
                    {{"sto", "što", "p1=je", std::log(0.99)},
                     {"sto", "sto", "p1=je", std::log(0.01)},
                     {"sto", "sto", "p-1=radni", std::log(0.99)},
                     {"sto", "što", "p-1=radni", std::log(0.01)}});
    }

    // Temporary directory owned by each test; every database a test writes lives in it.
    fixture::TempDir dir;
};

// context() takes only word keys and an index, and it leaves out the word itself. featurize()
// gives an offset within two both a positional "p<offset>=" feature and a bag "b=" feature.
TEST(ContextModelFeatures, ContextAndFeatures) {
    EXPECT_EQ(ContextModel::featurize(ContextModel::context({"a", "b", "c"}, 1)),
              (std::vector<std::string>{"p-1=a", "b=a", "p1=c", "b=c"}));
    EXPECT_TRUE(ContextModel::context({"sam"}, 0).empty());

    // Thirteen keys with index 6 give five words before (w1..w5) and five after (w7..w11); w0 and
    // w12 are out of reach.
    const std::vector<std::string> keys{"w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10", "w11", "w12"};
    const Context middle = ContextModel::context(keys, 6);
    ASSERT_EQ(middle.size(), 10u);
    EXPECT_EQ(middle.front(), (ContextModel::ContextWord{-5, "w1"}));
    EXPECT_EQ(middle[4], (ContextModel::ContextWord{-1, "w5"}));
    EXPECT_EQ(middle[5], (ContextModel::ContextWord{1, "w7"}));
    EXPECT_EQ(middle.back(), (ContextModel::ContextWord{5, "w11"}));

    // At the first word there is nothing before it, so only the five following words remain, at
    // offsets 1 to 5.
    const Context start = ContextModel::context(keys, 0);
    ASSERT_EQ(start.size(), 5u);
    EXPECT_EQ(start.front().offset, 1);
    EXPECT_EQ(start.back().offset, 5);

    // Far neighbours give only bag features; a repeated word counts twice.
    EXPECT_EQ(ContextModel::featurize({{-3, "x"}, {-2, "x"}, {5, "y"}}),
              (std::vector<std::string>{"b=x", "p-2=x", "b=x", "b=y"}));
}

// Lookup is by the lowercased stem, and the chosen form takes the typed capitalisation, as the
// "Sto" and "STO" cases show.
TEST_F(ContextModelTest, ReDecidesAmbiguousWordsFromTheirNeighbours) {
    ContextModel model = openSto();
    EXPECT_EQ(model.stemCount(), 1u);
    const struct {
        std::vector<std::string> tokens;
        std::string corrected;
    } cases[] = {
        {{"sto", " ", "je"}, "što je"},
        {{"Sto", " ", "je"}, "Što je"},      // the typed case pattern is kept
        {{"STO", ", ", "je"}, "ŠTO, je"},    // punctuation is no distance
        {{"radni", "\r\n", "sto"}, "radni\r\nsto"},
        {{"sto"}, "sto"},                    // priors alone: 0.6 does not reach 0.9
    };
    for (const auto& c : cases) {
        const CorrectionResult result = model.apply(resultOf(c.tokens));
        EXPECT_EQ(result.corrected, c.corrected);
        EXPECT_EQ(result.original, resultOf(c.tokens).original);
    }
    // An accepted form that differs from the typed word becomes deterministic; "je" has no meta
    // rows, so it stays ambiguous.
    const CorrectionResult accepted = model.apply(resultOf({"sto", " ", "je"}));
    EXPECT_EQ(accepted.decisions[0], (TokenDecision{"sto", "što", Kind::deterministic}));
    EXPECT_EQ(accepted.decisions[2], (TokenDecision{"je", "je", Kind::ambiguous}));  // not a stem
    // When the winning form equals the typed word and passes its threshold, the decision becomes
    // unchanged rather than staying ambiguous.
    const CorrectionResult kept = model.apply(resultOf({"radni", " ", "sto"}));
    EXPECT_EQ(kept.decisions[2], (TokenDecision{"sto", "sto", Kind::unchanged}));
}

// Only ambiguous decisions are re-scored; any other kind passes through with the whole result
// equal to the input.
TEST_F(ContextModelTest, DecisionsOtherThanAmbiguousAreNeverTouched) {
    ContextModel model = openSto();
    for (Kind kind : {Kind::outOfVocab, Kind::deterministic, Kind::unchanged}) {
        const CorrectionResult given = resultOf({"sto", " ", "je"}, kind);
        EXPECT_EQ(model.apply(given), given);
    }
}

// A stem with a single enabled form always gets p 1, whatever its prior. Acceptance needs p ≥
// threshold, and a missing threshold accepts.
TEST_F(ContextModelTest, Thresholds) {
    // One enabled form: probability 1.
    const struct {
        std::optional<double> threshold;
        bool accepted;
    } cases[] = {{1.0, true}, {0.5, true}, {std::nullopt, true}, {1.0000001, false}};
    for (const auto& c : cases) {
        fixture::TempDir local;
        // Meta row fields are stem, form, log prior, log default and optional threshold.
        fixture::writeContextModel(local / "m.sqlite", {{"cak", "čak", -1.0, -2.0, c.threshold}}, {});
        ContextModel model(local / "m.sqlite");
        const auto prediction = model.predict("cak", {});
        ASSERT_TRUE(prediction);
        EXPECT_EQ(prediction->form, "čak");
        EXPECT_DOUBLE_EQ(prediction->p, 1.0);
        EXPECT_EQ(model.apply(resultOf({"cak"})).corrected, c.accepted ? "čak" : "cak");
    }
}

TEST_F(ContextModelTest, ProbabilityEqualToTheThresholdIsAccepted) {
    // Equal priors and no features give both forms the same score, so p is exactly 0.5, which
    // meets the 0.5 threshold.
    ContextModel model = open({{"vise", "više", 0.0, 0.0, 0.5}, {"vise", "vise", 0.0, 0.0, 0.5}});
    const auto prediction = model.predict("vise", {});
    ASSERT_TRUE(prediction);
    EXPECT_EQ(prediction->p, 0.5);
    EXPECT_EQ(model.apply(resultOf({"vise"})).decisions[0].kind, Kind::unchanged);  // "vise" wins the tie
}

// Worked example: the context yields the features b=x, b=x, p1=y and b=y. Each occurrence adds
// that form's weight, or its log default when the weight is missing, on top of its log prior.
TEST_F(ContextModelTest, ScoresAddWeightsOrDefaultsPerFeatureOccurrence) {
    // "b=x" occurs twice in the context and counts twice; "što" has no weight for "p1=y"
    // and takes its default there.
    ContextModel model = open({{"sto", "što", 0.0, -1.0, 0.0}, {"sto", "sto", 0.0, -3.0, 0.0}},
                              {{"sto", "što", "b=x", 0.5}, {"sto", "sto", "b=x", -0.5}, {"sto", "sto", "p1=y", 2.0}});
    const auto prediction = model.predict("sto", {{-3, "x"}, {-4, "x"}, {1, "y"}});
    ASSERT_TRUE(prediction);
    // što: 0.5 + 0.5 + (-1) [p1=y] + (-1) [b=y] = -1; sto: -0.5 - 0.5 + 2 - 3 = -2
    EXPECT_EQ(prediction->form, "što");
    // The softmax over scores −1 and −2 is 1/(1+e^−1) ≈ 0.731 for "što".
    EXPECT_NEAR(prediction->p, 1.0 / (1.0 + std::exp(-1.0)), 1e-12);
    // A stem with no meta rows yields no prediction at all.
    EXPECT_FALSE(model.predict("nepoznato", {}));
}

TEST_F(ContextModelTest, ScoresThatAreNotNumbersPredictNothing) {
    // Infinite priors make every score difference inf - inf.
    const double nan = std::numeric_limits<double>::infinity();
    // Score differences that are not numbers yield no prediction, so apply returns the result
    // exactly as given.
    ContextModel model = open({{"sto", "što", nan, 0.0, 0.0}, {"sto", "sto", nan, 0.0, 0.0}});
    EXPECT_FALSE(model.predict("sto", {}));
    const CorrectionResult given = resultOf({"sto"});
    EXPECT_EQ(model.apply(given), given);
}

TEST_F(ContextModelTest, TwoByteSpellingsOfAFormAreOneForm) {
    // "što" precomposed and decomposed: one form, its weight found under either spelling.
    ContextModel model = open({{"sto", "što", 0.0, 0.0, 0.0},
                               {"sto", "s\xCC\x8Cto", 0.0, 0.0, 0.0},
                               {"sto", "sto", 0.0, 0.0, 0.0}},
                              {{"sto", "s\xCC\x8Cto", "p1=je", 3.0}});
    // The weight 3 is stored under the decomposed spelling, yet it is found when scoring the
    // merged "što". If the two spellings were separate forms, the denominator would hold three
    // terms instead of two.
    const auto prediction = model.predict("sto", {{1, "je"}});
    ASSERT_TRUE(prediction);
    EXPECT_EQ(prediction->form, "što");
    EXPECT_NEAR(prediction->p, std::exp(3.0) / (std::exp(3.0) + 1.0), 1e-12);
}

TEST_F(ContextModelTest, OnlyEnabledRowsWithStemAndFormAreRead) {
    // The sixth field is the enabled flag; with 0 on every row no stem is loaded and apply changes
    // nothing.
    ContextModel model = open({{"sto", "što", 0.0, 0.0, 0.0, 0}, {"cak", "čak", 0.0, 0.0, 0.0, 0}});
    EXPECT_EQ(model.stemCount(), 0u);
    const CorrectionResult given = resultOf({"sto", " ", "cak"});
    EXPECT_EQ(model.apply(given), given);

    // Rows with a NULL stem or form are skipped. A NULL prior, default or threshold still loads,
    // and the lone "cak" form reaches p 1 with no threshold, so it is accepted.
    fixture::execute(dir / "nulls.sqlite",
                     "CREATE TABLE meta(stem, form, logprior, log_default, threshold, enabled);"
                     "CREATE TABLE weights(stem, form, feature, logp);"
                     "INSERT INTO meta VALUES (NULL, 'x', 0, 0, 0, 1), ('y', NULL, 0, 0, 0, 1),"
                     " ('cak', 'čak', NULL, NULL, NULL, 1);");
    ContextModel nulls(dir / "nulls.sqlite");
    EXPECT_EQ(nulls.stemCount(), 1u);
    EXPECT_EQ(nulls.apply(resultOf({"cak"})).corrected, "čak");
}

TEST_F(ContextModelTest, WeightsOfAStemAreReadOnce) {
    ContextModel model = openSto();
    // Both applies need "sto", and two of its occurrences fall in one text, yet the weights table
    // is queried once for the stem.
    model.apply(resultOf({"sto", " ", "je", " ", "sto"}));
    model.apply(resultOf({"radni", " ", "sto"}));
    EXPECT_EQ(model.weightsQueryCount(), 1);
    // "nista" has no meta rows, so no weight query is made for it.
    model.apply(resultOf({"nista"}));
    EXPECT_EQ(model.weightsQueryCount(), 1);
}

TEST_F(ContextModelTest, StemWithoutWeightsTableIsScoredFromPriors) {
    // Without a weights table every feature falls back to log defaults, both 0 here, so only
    // priors count: p(čak) = 1/(1+e^−5) ≈ 0.993 ≥ 0.5.
    fixture::execute(dir / "noweights.sqlite",
                     "CREATE TABLE meta(stem, form, logprior, log_default, threshold, enabled);"
                     "INSERT INTO meta VALUES ('cak', 'čak', 0, 0, 0.5, 1), ('cak', 'cak', -5, 0, 0.5, 1);");
    ContextModel model(dir / "noweights.sqlite");
    EXPECT_EQ(model.apply(resultOf({"cak", " ", "i"})).corrected, "čak i");
}

TEST_F(ContextModelTest, OpeningErrors) {
    std::ofstream(dir / "text.sqlite") << "this is not a database, only some text long enough to be read\n";
    fixture::execute(dir / "nometa.sqlite", "CREATE TABLE weights(stem, form, feature, logp);");
    fixture::execute(dir / "nocolumn.sqlite", "CREATE TABLE meta(stem, form, logprior, log_default, enabled);");
    // A row whose prior overflows makes reading fail halfway.
    fixture::execute(dir / "broken.sqlite",
                     "CREATE TABLE raw(stem, form, p, enabled);"
                     "CREATE VIEW meta AS SELECT stem, form, CASE WHEN p < 0 THEN abs(-9223372036854775807 - 1)"
                     " ELSE p END AS logprior, 0 AS log_default, 0 AS threshold, enabled FROM raw;"
                     "INSERT INTO raw VALUES ('cak', 'čak', 0, 1), ('sto', 'što', -1, 1);");
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {"missing.sqlite", "unable to open database file"},
        {"text.sqlite", "file is not a database"},
        {"nometa.sqlite", "no such table: meta"},
        {"nocolumn.sqlite", "no such column: threshold"},
        {"broken.sqlite", "integer overflow"},
    };
    // Every case must throw from the constructor; reaching ADD_FAILURE means the file opened.
    for (const auto& c : cases) {
        try {
            ContextModel model(dir / c.file);
            ADD_FAILURE() << c.file << " opened";
        } catch (const ContextModel::ModelError& error) {
            // Every failure is reported as cannotOpen, carrying the path as given and SQLite's own
            // error message.
            EXPECT_EQ(error.kind(), ContextModel::ModelError::Kind::cannotOpen);
            EXPECT_EQ(error.path(), (dir / c.file).string());
            EXPECT_EQ(error.message(), c.message) << c.file;
        }
    }
}

}  // namespace
}  // namespace tarnovel
