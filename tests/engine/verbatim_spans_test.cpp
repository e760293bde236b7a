// Links, addresses, handles, paths and code names keep every byte as typed, while the prose
// around them is still corrected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/app_resources.hpp"
#include "engine/dictionary_corrector.hpp"
#include "engine/verbatim_spans.hpp"
#include "case_name.hpp"
#include "sqlite_fixture.hpp"

namespace tarnovel {
namespace {

// input is the text to correct, and output is the whole corrected text expected from the
// dictionary alone.
struct VerbatimCase {
    std::string input;
    std::string output;
    friend void PrintTo(const VerbatimCase& c, std::ostream* os) { *os << c.input; }
};

class VerbatimTextTest : public ::testing::TestWithParam<VerbatimCase> {
protected:
    // The databases are written once for the whole suite, after the shared AppResources state is
    // cleared.
    static void SetUpTestSuite() {
        AppResources::clear();
        dir = new fixture::TempDir;
        // Every word here would be changed if it were prose.
        fixture::writeDictionary(*dir / "dict_ije.sqlite", {{"sta", "šta", 1000},
                                                            {"skola", "škola", 1000},
                                                            {"pisi", "piši", 1000},
                                                            {"cacic", "čačić", 100},
                                                            {"desava", "dešava", 100},
                                                            {"ceste", "česte", 100}});
        // This repairs table supplies vreme to vrijeme, the unknown-word repair that the hashtag
        // case expects.
        fixture::writeRepairs(*dir / "jeije_repairs.sqlite", {{"vreme", "vrijeme"}});
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // The directory lives on the heap and is shared by every test in the suite. TearDownTestSuite
    // deletes it, which removes the directory and its databases.
    static fixture::TempDir* dir;
};

fixture::TempDir* VerbatimTextTest::dir = nullptr;

// A fresh corrector runs for each case. The originals of all decisions must also rejoin to the
// input, so the stretches kept as typed are still covered by decisions and no byte is lost.
TEST_P(VerbatimTextTest, KeepsNonProseAsTypedAndCorrectsTheRest) {
    const VerbatimCase& c = GetParam();
    DictionaryCorrector corrector(BCSVariant::ijekavica, *dir / "dict_ije.sqlite");
    const CorrectionResult result = corrector.correct(c.input);
    EXPECT_EQ(result.corrected, c.output);
    std::string originals;
    for (const TokenDecision& decision : result.decisions) originals += decision.original;
    EXPECT_EQ(originals, c.input);
}

// Non-word tokens are dropped before the comparison. The link gives five word tokens: https, klix,
// ba, vijesti and sta. Each is unchanged, even though sta would be corrected as prose. The final
// vijesti is not in the dictionary, so it stays outOfVocab for later layers.
TEST_F(VerbatimTextTest, KeptWordsAreDecidedSoNoLaterLayerTakesThemUp) {
    DictionaryCorrector corrector(BCSVariant::ijekavica, *dir / "dict_ije.sqlite");
    const CorrectionResult result = corrector.correct("https://klix.ba/vijesti/sta vijesti");
    std::vector<TokenDecision::Kind> kinds;
    for (const TokenDecision& decision : result.decisions)
        if (decision.kind != TokenDecision::Kind::nonWord) kinds.push_back(decision.kind);
    using Kind = TokenDecision::Kind;
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::unchanged, Kind::unchanged, Kind::unchanged, Kind::unchanged,
                                        Kind::unchanged, Kind::outOfVocab}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerbatimTextTest,
    ::testing::Values(
        // Links: a scheme and its address, "www.", a host with a path, mailto.
        VerbatimCase{"pisi na marko.cacic@gmail.com ili na www.skola.ba/upis",
                     "piši na marko.cacic@gmail.com ili na www.skola.ba/upis"},
        VerbatimCase{"https://www.klix.ba/vijesti/bih/sta-se-desava", "https://www.klix.ba/vijesti/bih/sta-se-desava"},
        VerbatimCase{"sta je (vidi https://skola.ba/sta?cacic=1#ceste).", "šta je (vidi https://skola.ba/sta?cacic=1#ceste)."},
        VerbatimCase{"link:ftp://skola.ba/sta sta", "link:ftp://skola.ba/sta šta"},
        VerbatimCase{"file:///home/cacic/sta.txt", "file:///home/cacic/sta.txt"},
        VerbatimCase{"WWW.SKOLA.BA/STA", "WWW.SKOLA.BA/STA"},
        VerbatimCase{"\u201Ewww.skola.ba\u201C sta", "\u201Ewww.skola.ba\u201C šta"},
        VerbatimCase{"klix.ba/sta-se-desava sta", "klix.ba/sta-se-desava šta"},
        VerbatimCase{"mailto:cacic@skola.ba", "mailto:cacic@skola.ba"},
        // Addresses and handles, with the sentence's punctuation after them.
        VerbatimCase{"pisi cacic@skola.ba.", "piši cacic@skola.ba."},
        VerbatimCase{"pitaj @cacic sta, @sta_skola!", "pitaj @cacic šta, @sta_skola!"},
        // Paths.
        VerbatimCase{"u /usr/share/skola/sta je sve", "u /usr/share/skola/sta je sve"},
        VerbatimCase{"~/skola/sta.txt i ./sta i ../skola", "~/skola/sta.txt i ./sta i ../skola"},
        VerbatimCase{"C:\\Skola\\sta.doc ili D:/skola", "C:\\Skola\\sta.doc ili D:/skola"},
        VerbatimCase{"\\\\server\\skola sta", "\\\\server\\skola šta"},
        // Code names: joined by '_' or with a capital between lower-case letters.
        VerbatimCase{"skola_sta i sta", "skola_sta i šta"},
        VerbatimCase{"skolaSta, SkolaCacic i sta", "skolaSta, SkolaCacic i šta"},
        // Hashtags stay words, the '#' kept; so does an unknown word's repair.
        VerbatimCase{"#skola #sta vreme", "#škola #šta vrijeme"},
        VerbatimCase{"#sta_skola #Skola", "#šta_škola #Škola"},
        // Prose that only looks similar is corrected.
        VerbatimCase{"sta/skola i sta-skola", "šta/škola i šta-škola"},
        VerbatimCase{"kraj.Sta je to", "kraj.Šta je to"},
        VerbatimCase{"sta: skola. Cacic @ skola", "šta: škola. Čačić @ škola"},
        VerbatimCase{"sKola i STA", "škola i ŠTA"},
        VerbatimCase{"5/sta", "5/šta"},
        // Ill-formed bytes inside a link leave the link and its neighbours intact.
        VerbatimCase{"https://skola.ba/\xFF\xFEsta sta", "https://skola.ba/\xFF\xFEsta šta"}),
    [](const ::testing::TestParamInfo<VerbatimCase>& info) { return fixture::caseName(info, info.param.input); });

// Each span is a byte range from begin to one past end. The brackets, the comma and the no-break
// space stay outside the spans. Empty text or plain prose gives no spans.
TEST(VerbatimSpans, SpansCoverTheMarkedStretchOnly) {
    using VerbatimSpans::Span;
    const std::string text = "(vidi www.skola.ba), pisi @cacic ili /tmp/x\u00A0sta";
    const std::vector<Span> spans = VerbatimSpans::find(text);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(text.substr(spans[0].begin, spans[0].end - spans[0].begin), "www.skola.ba");
    EXPECT_EQ(text.substr(spans[1].begin, spans[1].end - spans[1].begin), "@cacic");
    // A no-break space ends a stretch like any other space.
    EXPECT_EQ(text.substr(spans[2].begin, spans[2].end - spans[2].begin), "/tmp/x");
    EXPECT_TRUE(VerbatimSpans::find("").empty());
    EXPECT_TRUE(VerbatimSpans::find("Zasto je zena otisla? Sta ces.").empty());
}

}  // namespace
}  // namespace tarnovel
