/*
 * Exercises DictionaryCorrector against small SQLite dictionaries written for each test. It covers
 * the per-token decision rules (frequency ratio, forced keys, acronym shapes, zero pruning, repair
 * fallback, non-words), tokenization that rebuilds the input, the forced-exception pass over
 * neighbouring words, known-form lookups, and lookup memoization with its bound. It also covers
 * the logging and errors for failed lookups and bad files. DictionaryTest writes the dictionary
 * and the je/ije repair table side by side into a temporary directory before each corrector is
 * built, and it clears AppResources around every test. Static helpers such as
 * applyForcedExceptions and isAcronymShape are called directly, without a database.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/app_resources.hpp"
#include "engine/dictionary_corrector.hpp"
#include "engine/token_key.hpp"
#include "platform/log/system_log.hpp"
#include "case_name.hpp"
#include "sqlite_fixture.hpp"

namespace tarnovel {
namespace {

using Kind = TokenDecision::Kind;
using fixture::Entry;

// A decomposed spelling, a base letter followed by a combining mark, used where a case needs a
// second byte sequence for the same form.
const std::string kDecomposedC = "c\xCC\x8C";

// Collects the log lines written while it lives.
struct LogCapture {
    // Every line that reaches the sink, in order; tests read lines[0] to check the exact first
    // message.
    std::vector<std::string> lines;
    // The sink is registered when the capture is built and removed when it is destroyed, so only
    // lines logged while this object lives are collected, into this object's vector through the
    // captured this.
    SystemLog::ScopedSink sink{[this](std::string_view line) { lines.emplace_back(line); }};
    int count(std::string_view prefix) const {
        int n = 0;
        // rfind with position 0 can match only at the start, so this counts lines that begin with
        // the prefix, not lines that merely contain it.
        for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
};

class DictionaryTest : public ::testing::Test {
protected:
    // AppResources is global; clearing it on both sides keeps a resource directory set by one test
    // from redirecting another test's repair lookup.
    void SetUp() override { AppResources::clear(); }
    void TearDown() override { AppResources::clear(); }

    // Writes the dictionary and a repair table named jeije_repairs.sqlite into the same directory,
    // then opens an ijekavica corrector on the dictionary; with no resource directory set, the
    // corrector looks for repairs beside the dictionary, as the missing-file test's logged path
    // shows.
    DictionaryCorrector open(const std::vector<Entry>& entries,
                             const std::vector<std::pair<std::string, std::string>>& repairs = {}) {
        fixture::writeDictionary(dir / "dict_ije.sqlite", entries);
        fixture::writeRepairs(dir / "jeije_repairs.sqlite", repairs);
        return DictionaryCorrector(BCSVariant::ijekavica, dir / "dict_ije.sqlite");
    }

    // A fresh temporary directory for each test; tests that reopen the same dictionary after open
    // reuse its path.
    fixture::TempDir dir;
};

// One row of the decision table: the dictionary rows, a single token, and the output and kind that
// token must get.
struct DecisionCase {
    const char* name;
    std::vector<Entry> entries;
    std::string token;
    std::string output;
    Kind kind;
    // Printing only the name keeps gtest failure messages short instead of dumping the entry
    // vectors.
    friend void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }
};

class DecisionTest : public DictionaryTest, public ::testing::WithParamInterface<DecisionCase> {};

// Every case shares these three repairs, so the table shows when repairs are consulted: Mleko has
// no dictionary rows and takes its repair, dijete's repair equals the token, and kras has a repair
// but the zero guard keeps it out of vocabulary.
TEST_P(DecisionTest, DecidesOneToken) {
    const DecisionCase& c = GetParam();
    DictionaryCorrector corrector = open(c.entries, {{"mleko", "mlijeko"}, {"dijete", "dijete"}, {"kras", "krasni"}});
    const CorrectionResult result = corrector.correct(c.token);
    // A single-token input must yield exactly one decision; more would mean the tokenizer split
    // the word.
    ASSERT_EQ(result.decisions.size(), 1u);
    EXPECT_EQ(result.decisions[0], (TokenDecision{c.token, c.output, c.kind}));
    EXPECT_EQ(result.corrected, c.output);
    EXPECT_EQ(result.original, c.token);
}

// 5000 against 100 is a ratio of exactly 50, the smallest that decides by ratio alone; 4999
// against 100 falls just short and is ambiguous.
const std::vector<Entry> kKuca{{"kuca", "kuća", 5000}, {"kuca", "kuca", 100}};
// 1000 against 100 is a ratio of only 10, so any decision on zena must come from its forced key
// rather than from the ratio.
const std::vector<Entry> kZena{{"zena", "žena", 1000}, {"zena", "zena", 100}};

// Cases follow the decision steps. The token's case shape carries onto the winner (KUCA gives
// KUĆA). Listed keys are forced unless the token has acronym shape or, for the lowercase-only key
// los, is capitalized. A lone candidate is taken, and zero-total forms are pruned. Repairs are
// used only when no key rows exist. Acronym forms are dropped for tokens that are not acronyms.
// Forms are summed after composition, and mixed-case tokens stay as typed unless a diacritic is
// added. Digits, punctuation, space or a letter with another diacritic make a nonWord.
INSTANTIATE_TEST_SUITE_P(
    Steps, DecisionTest,
    ::testing::Values(
        DecisionCase{"RatioOfExactlyFiftyDecides", kKuca, "kuca", "kuća", Kind::deterministic},
        DecisionCase{"CaseCarriedOntoTheWinner", kKuca, "KUCA", "KUĆA", Kind::deterministic},
        DecisionCase{"RatioJustBelowFiftyIsAmbiguous", {{"kuca", "kuća", 4999}, {"kuca", "kuca", 100}}, "kuca",
                     "kuca", Kind::ambiguous},
        DecisionCase{"RunnerUpWithZeroIsAmbiguous", {{"sesir", "šešir", 1000}, {"sesir", "sesir", 0}}, "sesir",
                     "sesir", Kind::ambiguous},
        DecisionCase{"ForcedKeyTakesTheFirstWhateverTheRatio", kZena, "zena", "žena", Kind::deterministic},
        DecisionCase{"ForcedKeyEvenAgainstAZeroRunnerUp", {{"zena", "žena", 1000}, {"zena", "zena", 0}}, "Zena",
                     "Žena", Kind::deterministic},
        DecisionCase{"AcronymShapeIsNeverForced", kZena, "ZENA", "ZENA", Kind::ambiguous},
        DecisionCase{"AcronymShapeStillDecidedByTheRatio", {{"zena", "žena", 5000}, {"zena", "zena", 1}}, "ZENA",
                     "ŽENA", Kind::deterministic},
        DecisionCase{"LowercaseOnlyForcedWhenTypedLower", {{"los", "loš", 1000}, {"los", "los", 100}}, "los", "loš",
                     Kind::deterministic},
        DecisionCase{"LowercaseOnlyNotForcedWhenCapitalized", {{"los", "loš", 1000}, {"los", "los", 100}}, "Los",
                     "Los", Kind::ambiguous},
        DecisionCase{"OneCandidateIsTaken", {{"covjek", "čovjek", 3}}, "covjek", "čovjek", Kind::deterministic},
        DecisionCase{"TakenFormEqualToTheTokenIsUnchanged", {{"dan", "dan", 900}}, "dan", "dan", Kind::unchanged},
        // The capitalized spelling adds a zero-total form that pruning removes.
        DecisionCase{"ZeroPruningKeepsTheKeyForm", {{"sat", "sat", 100}, {"Sat", "Šat", 0}}, "sat", "sat",
                     Kind::unchanged},
        DecisionCase{"NoZeroPruningForACapitalizedToken", {{"sat", "sat", 100}, {"Sat", "Šat", 0}}, "Sat", "Sat",
                     Kind::ambiguous},
        // Zero guard: no key rows and only zero totals; the repair table is not asked.
        DecisionCase{"ZeroGuardIsOutOfVocabWithoutRepair", {{"Kras", "Kraš", 0}}, "kras", "kras", Kind::outOfVocab},
        DecisionCase{"NoRowsAtAllTakesTheRepair", kKuca, "Mleko", "Mlijeko", Kind::deterministic},
        DecisionCase{"RepairEqualToTheTokenIsUnchanged", kKuca, "dijete", "dijete", Kind::unchanged},
        DecisionCase{"UnknownWithoutRepairIsOutOfVocab", kKuca, "blabla", "blabla", Kind::outOfVocab},
        DecisionCase{"AcronymTokenKeepsAcronymForms", {{"nato", "NATO", 100}}, "NATO", "NATO", Kind::unchanged},
        DecisionCase{"OnlyAcronymFormsLeaveNoCandidate", {{"nato", "NATO", 100}}, "nato", "nato", Kind::outOfVocab},
        DecisionCase{"TypedAsStrippedSpellingIsLookedUp", {{"McDonalds", "McDonalds", 10}}, "McDonalds",
                     "McDonalds", Kind::unchanged},
        // Two byte spellings of one form are one candidate: 30 + 30 against 1.
        DecisionCase{"FormsAreSummedCanonically",
                     {{"cas", "čas", 30}, {"cas", kDecomposedC + "as", 30}, {"cas", "cas", 1}}, "cas", "čas",
                     Kind::deterministic},
        DecisionCase{"DecomposedTypedLetterMatchingTheFormIsUnchanged", {{"cas", "čas", 30}}, kDecomposedC + "as",
                     kDecomposedC + "as", Kind::unchanged},
        // Sources that list a mixed-case word in lower case only leave it as typed.
        DecisionCase{"MixedCaseWordListedInLowerCaseStaysAsTyped", {{"bih", "bih", 500}}, "BiH", "BiH",
                     Kind::unchanged},
        DecisionCase{"MixedCaseWordListedInCapitalsStaysAsTyped", {{"ghz", "GHZ", 20}}, "GHz", "GHz",
                     Kind::unchanged},
        DecisionCase{"MixedCaseWordStillTakesADiacritic", {{"dzamija", "DŽamija", 20}}, "DZamija", "DŽamija",
                     Kind::deterministic},
        DecisionCase{"DigitsAreANonWord", kKuca, "2024", "2024", Kind::nonWord},
        DecisionCase{"OtherDiacriticIsANonWord", kKuca, "é", "é", Kind::nonWord},
        DecisionCase{"PunctuationIsANonWord", kKuca, "3.", "3.", Kind::nonWord},
        DecisionCase{"SpaceIsANonWord", kKuca, " ", " ", Kind::nonWord}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) {
        // gtest accepts only letters, digits and underscores in generated test names, so any
        // spaces in a case name are removed.
        std::string name = info.param.name;
        std::erase(name, ' ');
        return name;
    });

// zena is a forced key, so with 500 against 500 the tie order picks the output: plain z sorts
// before the letter with a caron, and the token stays as typed.
TEST_F(DictionaryTest, EqualTotalsAreOrderedByComposedForm) {
    // Two forms tie; the smaller in code-point order comes first, which only matters
    // when the token is forced.
    DictionaryCorrector corrector = open({{"zena", "zena", 500}, {"zena", "žena", 500}});
    EXPECT_EQ(corrector.correct("zena").corrected, "zena");
}

// Words and the runs between them each become a decision, and the originals joined in order must
// rebuild the input byte for byte, CRLF included. Zasto has no rows and no repair, so it is
// outOfVocab, and the closing ?, CR and LF form one nonWord decision. Empty input gives no
// decisions and empty output.
TEST_F(DictionaryTest, TextDecisionsConcatenateToTheCorrectedText) {
    DictionaryCorrector corrector = open({{"zena", "žena", 1000}, {"je", "je", 100}, {"otisla", "otišla", 50}});
    const CorrectionResult result = corrector.correct("Zasto je zena otisla?\r\n");
    EXPECT_EQ(result.corrected, "Zasto je žena otišla?\r\n");
    std::string originals;
    for (const TokenDecision& decision : result.decisions) originals += decision.original;
    EXPECT_EQ(originals, result.original);
    EXPECT_EQ(result.decisions.front().kind, Kind::outOfVocab);
    EXPECT_EQ(result.decisions.back(), (TokenDecision{"?\r\n", "?\r\n", Kind::nonWord}));

    const CorrectionResult empty = corrector.correct("");
    EXPECT_TRUE(empty.decisions.empty());
    EXPECT_EQ(empty.corrected, "");
}

// The ill-formed byte runs must come back untouched, while the words beside them are still
// corrected, including the zena that follows one run with no space.
TEST_F(DictionaryTest, IllFormedBytesPassThroughUntouched) {
    DictionaryCorrector corrector = open({{"zena", "žena", 1000}});
    const std::string text = "zena \xC3\x28 \xFF\xFEzena \xE2\x82";
    const CorrectionResult result = corrector.correct(text);
    std::string originals;
    for (const TokenDecision& decision : result.decisions) originals += decision.original;
    EXPECT_EQ(originals, text);
    EXPECT_EQ(result.corrected, "žena \xC3\x28 \xFF\xFEžena \xE2\x82");
}

// The input text and the text expected after correction and the forced-exception pass; PrintTo
// shows the text through fixture::sanitized.
struct ExceptionCase {
    std::string text;
    std::string corrected;
    friend void PrintTo(const ExceptionCase& c, std::ostream* os) { *os << fixture::sanitized(c.text); }
};

class ForcedExceptionTest : public DictionaryTest, public ::testing::WithParamInterface<ExceptionCase> {};

// On its own each listed word would change: sto is a forced key (1000 against 900 would not
// decide), los is forced when typed in lower case, and cak wins 1000 to 1, while vice keeps its
// plain form 100 to 90. The cases show which neighbours keep the word as typed: dana after sto,
// even across punctuation and line breaks; a number after blank lines; radni before it; angeles,
// Andjeles or santosa after los; cik or zig before cak; and versa after vice. dana before sto does
// not block it.
TEST_P(ForcedExceptionTest, NeighboursKeepTheWordAsTyped) {
    DictionaryCorrector corrector = open({{"sto", "što", 1000},
                                          {"sto", "sto", 900},
                                          {"je", "je", 100},
                                          {"dana", "dana", 100},
                                          {"los", "loš", 1000},
                                          {"los", "los", 100},
                                          {"Los", "Los", 100},
                                          {"cak", "čak", 1000},
                                          {"cak", "cak", 1},
                                          {"vice", "vice", 100},
                                          {"vice", "viče", 90}});
    EXPECT_EQ(corrector.correct(GetParam().text).corrected, GetParam().corrected);
}

INSTANTIATE_TEST_SUITE_P(Contexts, ForcedExceptionTest,
                         ::testing::Values(ExceptionCase{"sto dana", "sto dana"},
                                           ExceptionCase{"sto, dana", "sto, dana"},
                                           ExceptionCase{"Sto!\r\nDana", "Sto!\r\nDana"},
                                           ExceptionCase{"sto\n\n100 godina", "sto\n\n100 godina"},
                                           ExceptionCase{"radni sto", "radni sto"},
                                           ExceptionCase{"sto je", "što je"},
                                           ExceptionCase{"sto", "što"},
                                           ExceptionCase{"dana sto", "dana što"},
                                           ExceptionCase{"los angeles", "los angeles"},
                                           ExceptionCase{"los Andjeles", "los Andjeles"},
                                           ExceptionCase{"los santosa", "los santosa"},
                                           ExceptionCase{"los dan", "loš dan"},
                                           ExceptionCase{"cik-cak", "cik-cak"},
                                           ExceptionCase{"zig\ncak", "zig\ncak"},
                                           ExceptionCase{"cak i", "čak i"},
                                           ExceptionCase{"vice versa", "vice versa"}),
                         [](const ::testing::TestParamInfo<ExceptionCase>& info) {
                             return fixture::caseName(info, info.param.text);
                         });

// applyForcedExceptions works on decisions alone: Vice followed, after a space, by versa is set
// back to its original with kind unchanged, whatever kind it came in with, and versa's own kind is
// left as it was.
TEST(ForcedExceptions, ViceIsResetWhateverItsKind) {
    for (Kind kind : {Kind::ambiguous, Kind::outOfVocab, Kind::deterministic}) {
        std::vector<TokenDecision> decisions{{"Vice", "Viče", kind}, {" ", " ", Kind::nonWord},
                                             {"versa", "versa", Kind::outOfVocab}};
        DictionaryCorrector::applyForcedExceptions(decisions);
        EXPECT_EQ(decisions[0], (TokenDecision{"Vice", "Vice", Kind::unchanged}));
        EXPECT_EQ(decisions[2].kind, Kind::outOfVocab);
    }
}

// The other three hold over whatever the dictionary left undecided, so that neither the
// context model nor the language model can change the word they name.
TEST(ForcedExceptions, ContextWordsAreResetWhateverTheirKind) {
    struct Case {
        const char* word;
        const char* changed;
        const char* neighbour;
        bool before;  // the neighbour stands before the word
    };
    // sto is reset by dana after it or radni before it, Los by Angeles after it, and cak by cik or
    // zig before it; a hyphen stands between them as the gap.
    const Case cases[] = {{"sto", "što", "dana", false}, {"sto", "što", "radni", true},
                          {"Los", "Loš", "Angeles", false}, {"cak", "čak", "cik", true},
                          {"cak", "čak", "zig", true}};
    for (const Case& c : cases) {
        for (Kind kind : {Kind::ambiguous, Kind::outOfVocab, Kind::deterministic}) {
            SCOPED_TRACE(std::string(c.word) + " " + c.neighbour + " " + std::string(TokenDecision::rawValue(kind)));
            // Only a deterministic decision carries the changed form; the other kinds keep the
            // word as their output, as the dictionary step would leave them.
            const TokenDecision word{c.word, kind == Kind::deterministic ? c.changed : c.word, kind};
            const TokenDecision neighbour{c.neighbour, c.neighbour, Kind::unchanged};
            const TokenDecision gap{"-", "-", Kind::nonWord};
            std::vector<TokenDecision> decisions = c.before ? std::vector{neighbour, gap, word}
                                                            : std::vector{word, gap, neighbour};
            DictionaryCorrector::applyForcedExceptions(decisions);
            // After the pass the word must read as typed with kind unchanged, and the neighbour
            // decision must be exactly as it went in.
            EXPECT_EQ(decisions[c.before ? 2 : 0], (TokenDecision{c.word, c.word, Kind::unchanged}));
            EXPECT_EQ(decisions[c.before ? 0 : 2], neighbour);
        }
    }
}

TEST(ForcedLists, HoldTheirKeysAsTokenKeys) {
    // A key that is not a token key (a capital, a diacritic) could never match a word.
    const auto& forced = DictionaryCorrector::forcedDominant();
    // The size is pinned at 129 and a sample of keys is looked up, so any edit to the list shows
    // here.
    EXPECT_EQ(forced.size(), 129u);
    for (std::string_view key : forced) EXPECT_EQ(TokenKey::of(key), key);
    for (std::string_view key : {"bas", "cin", "losa", "sto", "zena", "zidov", "zamisljeno", "prepusteni"}) {
        EXPECT_EQ(forced.count(key), 1u) << key;
    }
    // "los" is forced only when typed in lower case, so it is not among the others.
    EXPECT_EQ(DictionaryCorrector::forcedDominantLowercaseOnly(), (std::unordered_set<std::string_view>{"los"}));
    // los lives only in the lowercase-only set, so a capitalized Los is not forced through the
    // general list.
    EXPECT_EQ(forced.count("los"), 0u);
}

// Acronym shape as pinned here: all-capital words of any length, including a single capital and
// words with diacritic capitals, and a word whose lower first letter is followed by a capital. A
// capital followed by lower letters, an all-lower word, words with digits, the empty string and
// Đuro are not.
TEST_F(DictionaryTest, AcronymShapes) {
    for (const char* word : {"NATO", "A", "ZENA", "iPhone", "ŠUMA", "Č"}) {
        EXPECT_TRUE(DictionaryCorrector::isAcronymShape(word)) << word;
    }
    for (const char* word : {"Zena", "zena", "a", "ABC1", "", "Đuro", "12"}) {
        EXPECT_FALSE(DictionaryCorrector::isAcronymShape(word)) << word;
    }
}

// isKnownForm asks whether a word is one of the dictionary's diacritic forms, ignoring letter case
// and composition. kuća matches in capitals or decomposed, and šat matches the capitalized Šat
// even with a zero total. The stripped kuca, the empty string and kuća1 do not match.
TEST_F(DictionaryTest, KnownFormsIgnoreLetterCase) {
    DictionaryCorrector corrector = open({{"kuca", "kuća", 5000}, {"Sat", "Šat", 0}});
    EXPECT_TRUE(corrector.isKnownForm("kuća"));
    EXPECT_TRUE(corrector.isKnownForm("KUĆA"));
    EXPECT_TRUE(corrector.isKnownForm("ku" "c\xCC\x81" "a"));  // decomposed ć
    EXPECT_TRUE(corrector.isKnownForm("šat"));                  // found under its capitalized spelling
    EXPECT_FALSE(corrector.isKnownForm("kuca"));
    EXPECT_FALSE(corrector.isKnownForm(""));
    EXPECT_FALSE(corrector.isKnownForm("kuća1"));
}

// Lookups are memoized per spelling. The first text queries kuca, the capitalized Kuca and the
// typed KUCA, three in all. A second text with the same spellings in other cases, and isKnownForm
// on kuca, reuse the memo and add no queries.
TEST_F(DictionaryTest, RepeatedWordsAndCorrectionsQueryOncePerSpelling) {
    DictionaryCorrector corrector = open(kKuca);
    EXPECT_EQ(corrector.lookupQueryCount(), 0);
    corrector.correct("kuca kuca KUCA");  // spellings kuca and Kuca; KUCA adds the typed KUCA
    const int first = corrector.lookupQueryCount();
    EXPECT_EQ(first, 3);
    corrector.correct("kuca, KUCA! Kuca");
    corrector.isKnownForm("kuca");
    EXPECT_EQ(corrector.lookupQueryCount(), first);
}

// With the memo bounded to 1, 2 or 5 entries, decisions on a text that repeats spellings in
// several cases must equal an unbounded corrector's. A second pass must query again, because the
// earlier entries were evicted.
TEST_F(DictionaryTest, ABoundedMemoGivesTheSameDecisions) {
    const std::vector<Entry> entries{{"zena", "žena", 1000}, {"Zena", "Žena", 10}, {"sto", "što", 1000},
                                     {"sto", "sto", 900},    {"kuca", "kuća", 500}, {"Kuca", "Kuća", 5}};
    const std::string text = "Zena sto kuca, ZENA Sto zena Kuca sto mleko Zena";
    const CorrectionResult unbounded = open(entries, {{"mleko", "mlijeko"}}).correct(text);
    for (const std::size_t limit : {1, 2, 5}) {
        // Reopens the dictionary that open wrote above; the repair file written there is found
        // again beside it.
        DictionaryCorrector corrector(BCSVariant::ijekavica, dir / "dict_ije.sqlite");
        corrector.limitMemo(limit);
        EXPECT_EQ(corrector.correct(text), unbounded) << limit;
        EXPECT_TRUE(corrector.isKnownForm("Žena"));
        // Starting again empty means asking the database again.
        const int queries = corrector.lookupQueryCount();
        corrector.correct(text);
        EXPECT_GT(corrector.lookupQueryCount(), queries) << limit;
    }
}

// For negative counts the view takes abs of the smallest 64-bit integer, which SQLite raises as an
// integer overflow while stepping, so preparing succeeds but each lookup fails. The text comes
// back as typed and one log line is written. The failure is not memoized, so once the counts are
// fixed the lookups run again and succeed, with no new log line.
TEST_F(DictionaryTest, FailedLookupIsLoggedOnceAndTriedAgain) {
    // A view whose sum overflows for negative counts makes stepping fail at run time.
    const auto path = dir / "dict_ije.sqlite";
    fixture::execute(path,
                     "CREATE TABLE raw(s TEXT, d TEXT, f INTEGER);"
                     "CREATE VIEW entries AS SELECT s AS stripped_form, d AS diacritic_form,"
                     " CASE WHEN f < 0 THEN abs(-9223372036854775807 - 1) ELSE f END AS frequency FROM raw;"
                     "INSERT INTO raw VALUES ('kuca', 'kuća', -1), ('zena', 'žena', -1);");
    fixture::writeRepairs(dir / "jeije_repairs.sqlite", {});
    DictionaryCorrector corrector(BCSVariant::ijekavica, path);
    LogCapture log;
    EXPECT_EQ(corrector.correct("kuca zena").corrected, "kuca zena");
    EXPECT_EQ(log.count("[Tarnovel] Dictionary lookup failed: "), 1);

    fixture::execute(path, "UPDATE raw SET f = 10;");
    const int before = corrector.lookupQueryCount();
    EXPECT_EQ(corrector.correct("kuca zena").corrected, "kuća žena");
    EXPECT_GT(corrector.lookupQueryCount(), before);
    EXPECT_EQ(log.count("[Tarnovel] Dictionary lookup failed: "), 1);
}

// With no repair file beside the dictionary and no resource directory, the corrector logs the path
// it looked for exactly once across two correct calls, and every word becomes outOfVocab because
// kKuca holds none of them.
TEST_F(DictionaryTest, MissingRepairFileIsLoggedOncePerCorrector) {
    fixture::writeDictionary(dir / "dict_ije.sqlite", kKuca);
    LogCapture log;
    DictionaryCorrector corrector(BCSVariant::ijekavica, dir / "dict_ije.sqlite");
    const CorrectionResult result = corrector.correct("mleko i dijete");
    EXPECT_EQ(result.corrected, "mleko i dijete");
    corrector.correct("mleko");
    ASSERT_EQ(log.count("[Tarnovel] je/ije repairs not found at "), 1);
    EXPECT_EQ(log.lines[0], "[Tarnovel] je/ije repairs not found at " + (dir / "jeije_repairs.sqlite").string());
    for (const TokenDecision& decision : result.decisions) {
        if (decision.kind != Kind::nonWord) {
            EXPECT_EQ(decision.kind, Kind::outOfVocab) << decision.original;
        }
    }
}

// A repair file that exists but lacks the expected table counts as no repairs and, unlike a
// missing file, writes no log line.
TEST_F(DictionaryTest, UnreadableRepairFileIsIgnoredSilently) {
    fixture::writeDictionary(dir / "dict_ije.sqlite", kKuca);
    fixture::execute(dir / "jeije_repairs.sqlite", "CREATE TABLE other(x);");
    LogCapture log;
    DictionaryCorrector corrector(BCSVariant::ijekavica, dir / "dict_ije.sqlite");
    EXPECT_EQ(corrector.correct("mleko").decisions[0].kind, Kind::outOfVocab);
    EXPECT_TRUE(log.lines.empty());
}

// The resource directory's table repairs mleko to mlijeko, while the one beside the dictionary
// gives mljeko; the output shows which table the corrector read.
TEST_F(DictionaryTest, RepairResourceTakesPrecedenceOverTheFileBesideTheDictionary) {
    fixture::TempDir resources;
    fixture::writeRepairs(resources / "jeije_repairs.sqlite", {{"mleko", "mlijeko"}});
    AppResources::setDirectory(resources.path());
    DictionaryCorrector corrector = open(kKuca, {{"mleko", "mljeko"}});
    EXPECT_EQ(corrector.correct("mleko").corrected, "mlijeko");
}

// Each bad file must make the constructor throw DictError with its kind and the SQLite message. A
// missing file cannot be opened, while a text file, a database without the entries table and one
// without the frequency column fail at prepare. Only the cannotOpen case is checked for its path
// and for the file name in what().
TEST_F(DictionaryTest, OpeningErrors) {
    using ErrorKind = DictionaryCorrector::DictError::Kind;
    std::ofstream(dir / "text.sqlite") << "this is not a database, only some text long enough to be read\n";
    fixture::execute(dir / "empty.sqlite", "CREATE TABLE other(x);");
    fixture::execute(dir / "columns.sqlite", "CREATE TABLE entries(stripped_form, diacritic_form);");
    const struct {
        std::string file;
        ErrorKind kind;
        std::string message;
    } cases[] = {
        {"missing.sqlite", ErrorKind::cannotOpen, "unable to open database file"},
        {"text.sqlite", ErrorKind::prepareFailed, "file is not a database"},
        {"empty.sqlite", ErrorKind::prepareFailed, "no such table: entries"},
        {"columns.sqlite", ErrorKind::prepareFailed, "no such column: frequency"},
    };
    for (const auto& c : cases) {
        try {
            DictionaryCorrector corrector(BCSVariant::ekavica, dir / c.file);
            // Reached only when construction did not throw.
            ADD_FAILURE() << c.file << " opened";
        } catch (const DictionaryCorrector::DictError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.file;
            EXPECT_EQ(error.message(), c.message) << c.file;
            if (c.kind == ErrorKind::cannotOpen) {
                EXPECT_EQ(error.path(), (dir / c.file).string());
                EXPECT_NE(std::string(error.what()).find(c.file), std::string::npos);
            }
        }
    }
}

}  // namespace
}  // namespace tarnovel
