/*
 * Tests the engine's text building blocks one at a time. They cover cutting text into word and
 * non-word runs, stripping the ten diacritic letters, building lookup keys, counting grapheme
 * clusters, mapping case, carrying a typed case pattern onto a candidate, and the raw string
 * values of the variant and decision-kind enums. The parameterized suites pair each input with its
 * expected result. Their PrintTo functions and name generators pass the text through
 * fixture::sanitized and fixture::caseName for display and test names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/bcs_tokenizer.hpp"
#include "engine/bcs_variant.hpp"
#include "engine/case_preserver.hpp"
#include "engine/diacritic_mapper.hpp"
#include "engine/token_decision.hpp"
#include "engine/token_key.hpp"
#include "engine/unicode_text.hpp"
#include "case_name.hpp"

namespace tarnovel {
namespace {

// c followed by a combining caron: canonically the same character as "č".
const std::string kDecomposedC = "c\xCC\x8C";
// A family emoji: four people joined by zero-width joiners, one character.
const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6";

// tokens is the exact expected cut of text. PrintTo decides how gtest shows a failing case.
struct TokenizeCase {
    std::string text;
    std::vector<std::string> tokens;
    friend void PrintTo(const TokenizeCase& c, std::ostream* os) { *os << fixture::sanitized(c.text); }
};

class TokenizeTest : public ::testing::TestWithParam<TokenizeCase> {};

// Joining the tokens must give back the input byte for byte, so the tokenizer never drops, adds or
// normalizes bytes. This includes \r\n and decomposed letters.
TEST_P(TokenizeTest, CutsWordAndNonWordRunsThatRejoinToTheInput) {
    const TokenizeCase& c = GetParam();
    const std::vector<std::string> tokens = BCSTokenizer::tokenize(c.text);
    EXPECT_EQ(tokens, c.tokens);
    std::string rejoined;
    for (const std::string& token : tokens) rejoined += token;
    EXPECT_EQ(rejoined, c.text);
}

// é and digits are not word characters, so "café" ends its word at "caf" and "abc123def" splits
// into three runs. A hyphen is a separate run. A decomposed č stays inside its word, and the
// joined emoji runs together with the '!' after it.
INSTANTIATE_TEST_SUITE_P(
    Texts, TokenizeTest,
    ::testing::Values(TokenizeCase{"Dobar dan, Đuro!", {"Dobar", " ", "dan", ", ", "Đuro", "!"}},
                      TokenizeCase{"", {}},
                      TokenizeCase{"   ", {"   "}},
                      TokenizeCase{"abc123def", {"abc", "123", "def"}},
                      TokenizeCase{"cik-cak", {"cik", "-", "cak"}},
                      TokenizeCase{"café", {"caf", "é"}},
                      // a decomposed é is still not a word character, and keeps its bytes
                      TokenizeCase{"cafe\xCC\x81", {"caf", "e\xCC\x81"}},
                      // a decomposed č stays inside its word, bytes untouched
                      TokenizeCase{"ku" + kDecomposedC + "a je", {"ku" + kDecomposedC + "a", " ", "je"}},
                      TokenizeCase{"jedan\r\ndva\r\n", {"jedan", "\r\n", "dva", "\r\n"}},
                      TokenizeCase{"sreca" + kFamily + "!", {"sreca", kFamily + "!"}},
                      TokenizeCase{"ŠUMA", {"ŠUMA"}}),
    [](const ::testing::TestParamInfo<TokenizeCase>& info) { return fixture::caseName(info, info.param.text); });

// The empty string counts as a word token, and so does a word starting with a decomposed č. Any
// digit, é or apostrophe makes the token a non-word. The size check fixes the alphabet at 62
// entries, so adding or removing a character fails here.
TEST(BCSTokenizer, WordTokenTest) {
    EXPECT_TRUE(BCSTokenizer::isWordToken(""));
    EXPECT_TRUE(BCSTokenizer::isWordToken("Đorđe"));
    EXPECT_TRUE(BCSTokenizer::isWordToken(kDecomposedC + "ovjek"));
    EXPECT_FALSE(BCSTokenizer::isWordToken("a1"));
    EXPECT_FALSE(BCSTokenizer::isWordToken("café"));
    EXPECT_FALSE(BCSTokenizer::isWordToken("don't"));
    EXPECT_EQ(BCSTokenizer::wordChars().size(), 62u);
}

// Only the ten letters č ć š ž đ and their capitals change. đ becomes "dj" and Đ becomes "Dj", so
// "ČĆŠŽĐ" gives "CCSZDj". A c with a combining caron becomes a plain c, while é, ü, digits and
// emoji keep their bytes.
TEST(DiacriticMapper, StripsTheTenLettersAndKeepsEverythingElse) {
    const struct {
        std::string text;
        std::string stripped;
    } cases[] = {
        {"Đorđe", "Djordje"},
        {"čćšžđ ČĆŠŽĐ", "ccszdj CCSZDj"},
        {kDecomposedC + "as", "cas"},
        {"café 12 ü", "café 12 ü"},
        {"e\xCC\x81", "e\xCC\x81"},  // bytes of other characters are kept as typed
        {"", ""},
        {kFamily, kFamily},
    };
    for (const auto& c : cases) EXPECT_EQ(DiacriticMapper::strip(c.text), c.stripped) << c.text;
    EXPECT_EQ(DiacriticMapper::map().size(), 10u);
}

// Stripping runs before lower-casing, so Đ becomes "Dj" and then "dj". "ĐURO" gives "djuro", never
// "dJuro".
TEST(TokenKey, StripsThenLowerCases) {
    EXPECT_EQ(TokenKey::of("Đuro"), "djuro");
    EXPECT_EQ(TokenKey::of("ŠUMA"), "suma");
    EXPECT_EQ(TokenKey::of("zena"), "zena");
    EXPECT_EQ(TokenKey::of("Đorđe"), "djordje");
    EXPECT_EQ(TokenKey::of("ĐURO"), "djuro");
    EXPECT_EQ(TokenKey::of("C\xCC\x8C" "ovjek"), "covjek");
}

// A letter with a combining mark, an emoji sequence joined by zero-width joiners, and \r\n each
// count as one character, so "a\r\nb" has 3. canonicallyEqual treats č and c with a combining
// caron as the same, but not a lone c.
TEST(UnicodeText, CharactersAreGraphemeClusters) {
    EXPECT_EQ(UnicodeText::characterCount(kDecomposedC), 1u);
    EXPECT_EQ(UnicodeText::characterCount(kFamily), 1u);
    EXPECT_EQ(UnicodeText::characterCount("a\r\nb"), 3u);
    EXPECT_EQ(UnicodeText::characterCount("ab" + kDecomposedC), 3u);
    EXPECT_TRUE(UnicodeText::canonicallyEqual("č", kDecomposedC));
    EXPECT_FALSE(UnicodeText::canonicallyEqual("c", kDecomposedC));
}

// Full case mappings can change the length, as when ß uppercases to SS. Results must not depend on
// the process locale.
TEST(UnicodeText, FullCaseMappingIndependentOfLocale) {
    EXPECT_EQ(UnicodeText::uppercased("straße"), "STRASSE");
    // the root locale: no Turkish dotless i, no Lithuanian rules
    EXPECT_EQ(UnicodeText::uppercased("ijekavica"), "IJEKAVICA");
    EXPECT_EQ(UnicodeText::lowercased("ĐURO"), "đuro");
    EXPECT_EQ(UnicodeText::lowercased("I"), "i");
}

struct CaseCase {
    std::string typed;
    std::string candidate;
    std::string expected;
    friend void PrintTo(const CaseCase& c, std::ostream* os) {
        *os << fixture::sanitized(c.typed + "_" + c.candidate);
    }
};

class CasePreserverTest : public ::testing::TestWithParam<CaseCase> {};

// apply returns the candidate in the typed word's case pattern, which is checked case by case
// below.
TEST_P(CasePreserverTest, CarriesTheTypedPattern) {
    const CaseCase& c = GetParam();
    EXPECT_EQ(CasePreserver::apply(c.typed, c.candidate), c.expected);
}

// All lower-case typing lower-cases the candidate (sto with Što gives što), and all capitals
// upper-case it (DJAK with đak gives ĐAK). A first capital with the rest lower gives the candidate
// with the same shape, which keeps ß in Straße. One capital letter counts as all capitals. Any
// other mixed pattern leaves the candidate as it stands, and when typed and candidate differ only
// in letter case, the typed word is returned.
INSTANTIATE_TEST_SUITE_P(
    Patterns, CasePreserverTest,
    ::testing::Values(CaseCase{"zena", "žena", "žena"},
                      CaseCase{"ZENA", "žena", "ŽENA"},
                      CaseCase{"Zena", "žena", "Žena"},
                      CaseCase{"zEna", "žena", "žena"},          // mixed: the candidate as it stands
                      CaseCase{"McDonald", "McDonald's", "McDonald's"},
                      CaseCase{"Djak", "đak", "Đak"},            // đ becomes a single capital
                      CaseCase{"DJAK", "đak", "ĐAK"},
                      CaseCase{"A", "ä", "Ä"},                   // one capital is upper-case shaped
                      CaseCase{"12", "Žena", "Žena"},            // no cased character
                      CaseCase{"", "žena", "žena"},
                      CaseCase{"zena", "", ""},
                      CaseCase{"sto", "Što", "što"},              // lower-cases the candidate
                      CaseCase{"Sto", "šTO", "Što"},              // first up, rest down
                      CaseCase{"C\xCC\x8C" "ovjek", "čovjek", "Čovjek"},
                      CaseCase{"ulica", "STRASSE", "strasse"},
                      CaseCase{"Ulica", "straße", "Straße"},
                      // differing only in letter case: the word as typed, whatever its pattern
                      CaseCase{"BiH", "bih", "BiH"},
                      CaseCase{"iPhone", "iphone", "iPhone"},
                      CaseCase{"SETimes", "setimes", "SETimes"},
                      CaseCase{"GfK", "GFK", "GfK"},
                      CaseCase{"McDonald", "mcdonald", "McDonald"},
                      CaseCase{"zEna", "zena", "zEna"},
                      CaseCase{"C\xCC\x8C" "aK", "čak", "C\xCC\x8C" "aK"}),
    [](const ::testing::TestParamInfo<CaseCase>& info) {
        return fixture::caseName(info, info.param.typed + "_" + info.param.candidate);
    });

// fromRawValue is case sensitive and rejects the empty string. all lists ijekavica first and
// ekavica second, but only ijekavica is selectable.
TEST(BCSVariant, RawValuesLabelsAndReading) {
    EXPECT_EQ(BCSVariants::rawValue(BCSVariant::ijekavica), "ije");
    EXPECT_EQ(BCSVariants::rawValue(BCSVariant::ekavica), "eka");
    EXPECT_EQ(BCSVariants::label(BCSVariant::ijekavica), "Ijekavica");
    EXPECT_EQ(BCSVariants::label(BCSVariant::ekavica), "Ekavica");
    EXPECT_EQ(BCSVariants::fromRawValue("ije"), BCSVariant::ijekavica);
    EXPECT_EQ(BCSVariants::fromRawValue("eka"), BCSVariant::ekavica);
    EXPECT_EQ(BCSVariants::fromRawValue("IJE"), std::nullopt);
    EXPECT_EQ(BCSVariants::fromRawValue(""), std::nullopt);
    ASSERT_EQ(BCSVariants::selectable.size(), 1u);
    EXPECT_EQ(BCSVariants::selectable[0], BCSVariant::ijekavica);
    EXPECT_EQ(BCSVariants::all[0], BCSVariant::ijekavica);
    EXPECT_EQ(BCSVariants::all[1], BCSVariant::ekavica);
}

// Each kind must round-trip through its snake_case raw name. The C++ enumerator spelling
// "outOfVocab" is not accepted.
TEST(TokenDecisionKind, RawValuesRoundTrip) {
    using Kind = TokenDecision::Kind;
    const std::pair<Kind, std::string> cases[] = {{Kind::nonWord, "non_word"},
                                                  {Kind::unchanged, "unchanged"},
                                                  {Kind::deterministic, "deterministic"},
                                                  {Kind::ambiguous, "ambiguous"},
                                                  {Kind::outOfVocab, "out_of_vocab"}};
    for (const auto& [kind, raw] : cases) {
        EXPECT_EQ(TokenDecision::rawValue(kind), raw);
        EXPECT_EQ(TokenDecision::kindFromRawValue(raw), kind);
    }
    EXPECT_EQ(TokenDecision::kindFromRawValue("outOfVocab"), std::nullopt);
    EXPECT_EQ(TokenDecision::kindFromRawValue(""), std::nullopt);
}

}  // namespace
}  // namespace tarnovel
