// A text corrected piece by piece gives the decisions of the whole text corrected at once:
// tiny pieces put every boundary next to words whose neighbours decide them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/app_resources.hpp"
#include "engine/context_model.hpp"
#include "engine/dictionary_corrector.hpp"
#include "sqlite_fixture.hpp"
#include "stream_corrector.hpp"

namespace tarnovel {
namespace {

class StreamCorrectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppResources::clear();
        fixture::writeDictionary(dir / "dict_ije.sqlite", {{"zena", "žena", 1000},
                                                           {"sto", "što", 1000},
                                                           {"sto", "sto", 900},
                                                           {"dana", "dana", 100},
                                                           {"vec", "već", 300},
                                                           {"vec", "vec", 100},
                                                           {"je", "je", 500}});
        fixture::writeRepairs(dir / "jeije_repairs.sqlite", {{"mleko", "mlijeko"}});
        // 'vec' becomes 'već' only with 'je' right after it, and 'vec' stays when 'nije' is
        // five words before it: both reach across any line the text is cut at.
        fixture::writeContextModel(dir / "context_model.sqlite",
                                   {{"vec", "već", 0.0, 0.0, 0.8}, {"vec", "vec", 0.0, 0.0, 0.8}},
                                   {{"vec", "već", "p1=je", 5.0}, {"vec", "vec", "b=nije", 12.0}});
        dictionary.emplace(BCSVariant::ijekavica, dir / "dict_ije.sqlite");
        model.emplace(dir / "context_model.sqlite");
    }

    CorrectionResult whole(const std::string& text) { return model->apply(dictionary->correct(text)); }

    // The decisions of `text` streamed with the given limits.
    std::vector<TokenDecision> streamed(const std::string& text, StreamCorrector::Limits limits,
                                        std::optional<StreamCorrector::Failure>* failure = nullptr) {
        std::vector<TokenDecision> decisions;
        StreamCorrector stream([&](std::string_view piece) { return whole(std::string(piece)); },
                               [&](const TokenDecision& decision) { decisions.push_back(decision); }, limits);
        std::istringstream in(text);
        const auto result = stream.run(in);
        if (failure != nullptr) *failure = result;
        return decisions;
    }

    fixture::TempDir dir;
    std::optional<DictionaryCorrector> dictionary;
    std::optional<ContextModel> model;
};

TEST_F(StreamCorrectorTest, PiecesGiveTheDecisionsOfTheWholeText) {
    const std::vector<std::string> texts{
        "",
        "zena",
        "vec\nje zena\n",
        "sto\ndana i sto\r\n\r\nzena vec\n\n\nje",
        "nije a b c d\nvec je\nvec\nje\n",
        "mleko, zena!\n  \n...\nvec\tje \u00A0 vec \u201Eje\u201C\n\n",
        "https://skola.ba/zena\nzena je\n@vec je",
        "a\nb\nc\nd\ne\nf\ng\nvec\nh\ni\nj\nk\nl\nm\nn\nje\n",
        "cafe\u0301 vec\ne\u0301\ne\u0301\ne\u0301\nje zena",
    };
    for (const std::string& text : texts) {
        const CorrectionResult expected = whole(text);
        for (const std::size_t pieceBytes : {std::size_t{1}, std::size_t{5}, std::size_t{17}, std::size_t{1 << 16}}) {
            StreamCorrector::Limits limits;
            limits.pieceBytes = pieceBytes;
            EXPECT_EQ(streamed(text, limits), expected.decisions) << "pieces of " << pieceBytes << " in: " << text;
        }
    }
}

TEST_F(StreamCorrectorTest, OverlongLinesAreCutWhereNothingIsSplit) {
    StreamCorrector::Limits limits;
    limits.pieceBytes = 1;
    limits.longLineBytes = 8;
    const std::vector<std::string> texts{
        "zena je vec je sto dana zena mleko vec je zena",
        // No space: cut after another ASCII mark, never inside a word or a letter.
        "zena,vec,je,sto.dana;zena\u010D\u010Dzena,vec",
        // Nothing to cut at: the line is read whole.
        "zenazenazenazenazena\u0161zena vec je",
        // A space before a combining mark is one character with it.
        "zena \u0301\u0301\u0301\u0301\u0301\u0301\u0301 zena vec je",
    };
    for (const std::string& text : texts) EXPECT_EQ(streamed(text, limits), whole(text).decisions) << text;
}

TEST_F(StreamCorrectorTest, IllFormedTextEndsTheRunWithItsLine) {
    std::optional<StreamCorrector::Failure> failure;
    StreamCorrector::Limits limits;
    EXPECT_TRUE(streamed("zena\nje\nvec \xC3\x28\nzena\n", limits, &failure).empty());
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->error, StreamCorrector::Error::invalidUtf8);
    EXPECT_EQ(failure->line, 3u);

    // A sequence that a read block or a cut would split is still whole in its line.
    const std::string valid = std::string(70000, 'a') + "\u0161" + std::string(70000, 'b') + " zena";
    EXPECT_EQ(streamed(valid, limits, &failure), whole(valid).decisions);
    EXPECT_FALSE(failure.has_value());
}

}  // namespace
}  // namespace tarnovel
