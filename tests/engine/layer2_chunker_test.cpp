/*
 * Checks how Layer2Chunker splits text into chunks that fit a budget counted in grapheme clusters,
 * not bytes. sentencePieces cuts a line after sentence punctuation followed by white space.
 * splitLongLine packs those sentences into pieces and falls back to cutting at a space or at the
 * budget itself. chunkLines packs whole lines joined by line feeds and hands over-long lines to
 * splitLongLine. The cases pin behaviour at empty input, exact budgets and budgets below one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/layer2_chunker.hpp"
#include "engine/unicode_text.hpp"

namespace tarnovel {
namespace {

using Strings = std::vector<std::string>;

// Concatenates times copies of unit; used to build lines of many multi-byte clusters.
std::string repeat(const std::string& unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += unit;
    return text;
}

// A cut needs terminal punctuation followed by white space, so 3.5 and e.g.x stay whole and runs
// of dots stay with their sentence. Leading white space is kept, trailing white space is dropped,
// and an empty line gives no pieces.
TEST(Layer2Chunker, SentencePieces) {
    const struct {
        std::string line;
        Strings sentences;
    } cases[] = {
        {"Prvo. Drugo! Trece? Kraj", {"Prvo.", "Drugo!", "Trece?", "Kraj"}},
        {"Cijena je 3.5 KM.", {"Cijena je 3.5 KM."}},
        {"Kraj.", {"Kraj."}},
        {"Dva.  Razmaka", {"Dva.", "Razmaka"}},
        {"Tab?\tDa", {"Tab?", "Da"}},
        {"Hm... dobro", {"Hm...", "dobro"}},
        {"e.g.x i to", {"e.g.x i to"}},
        {"  Uvuceno. Dalje", {"  Uvuceno.", "Dalje"}},
        {"Kraj. ", {"Kraj."}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Layer2Chunker::sentencePieces(c.line), c.sentences) << c.line;
}

// The space is searched for among the first budget characters of what is left. So in the six-word
// case, tri cetiri pet sest is cut after tri, cetiri pet sest after cetiri, and pet sest then
// fits. With no usable space, 1000 characters at a budget of 400 become 400, 400 and 200.
TEST(Layer2Chunker, SplitLongLine) {
    const struct {
        std::string line;
        int budget;
        Strings pieces;
    } cases[] = {
        {"Prvo. Drugo! Trece? Kraj", 12, {"Prvo. Drugo!", "Trece? Kraj"}},
        {"", 12, {""}},
        {"kratko", 12, {"kratko"}},
        // cut at the last space that fits; the space is dropped
        {"jedan dva tri cetiri", 10, {"jedan dva", "tri cetiri"}},
        // every later cut looks for its space in what is left of the sentence
        {"jedan dva tri cetiri pet sest", 10, {"jedan dva", "tri", "cetiri", "pet sest"}},
        // the only space at index 0 does not count: cut at the budget
        {" abcdefghijkl", 5, {" abcd", "efghi", "jkl"}},
        // a pending piece is flushed before a long sentence is cut
        {"Da. abcdefghijkl", 6, {"Da.", "abcdef", "ghijkl"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Layer2Chunker::splitLongLine(c.line, c.budget), c.pieces) << c.line;

    const Strings pieces = Layer2Chunker::splitLongLine(std::string(1000, 'x'), 400);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].size(), 400u);
    EXPECT_EQ(pieces[1].size(), 400u);
    EXPECT_EQ(pieces[2].size(), 200u);
}

// Lines are packed greedily with their line feeds counted: abcd and efgh joined are 9 characters
// and fit 10, while adding ij would make 12. Empty text still yields one empty chunk, and a
// trailing line feed stays in its chunk.
TEST(Layer2Chunker, ChunkLines) {
    const struct {
        std::string text;
        int budget;
        Strings chunks;
    } cases[] = {
        {"", 400, {""}},
        {"a\n\nb", 400, {"a\n\nb"}},
        {"abcd\nefgh\nij", 10, {"abcd\nefgh", "ij"}},
        {"kraj\n", 400, {"kraj\n"}},
        // pieces of one long line in one chunk are joined by a line feed
        {"Prvo. Drugo! Trece? Kraj", 30, {"Prvo. Drugo! Trece? Kraj"}},
        {"Prvo. Drugo! Trece? Kraj", 12, {"Prvo. Drugo!", "Trece? Kraj"}},
        {"Prvo. Drugo. Trece. Kraj", 14, {"Prvo. Drugo.", "Trece. Kraj"}},
        // CR stays with its line
        {"jedan\r\ndva", 400, {"jedan\r\ndva"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Layer2Chunker::chunkLines(c.text, c.budget), c.chunks) << c.text;
}

// kEngineBudget is 400: a 400-character line stays one chunk, and 401 leaves one character for a
// second chunk.
TEST(Layer2Chunker, BudgetBoundaryAtFourHundred) {
    const std::string exact(400, 'a');
    EXPECT_EQ(Layer2Chunker::chunkLines(exact, Layer2Chunker::kEngineBudget), Strings{exact});
    const Strings split = Layer2Chunker::chunkLines(std::string(401, 'a'), Layer2Chunker::kEngineBudget);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].size(), 400u);
    EXPECT_EQ(split[1], "a");
}

// Each sample is one cluster made of several code points, so 400 of them fit a budget of 400
// although the byte count is far higher, and one more spills into a second chunk.
TEST(Layer2Chunker, CountsGraphemeClustersNotBytes) {
    const struct {
        const char* name;
        std::string character;
    } cases[] = {
        {"decomposed c with caron", "c\xCC\x8C"},
        {"family emoji", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"},
        {"flag", "\xF0\x9F\x87\xAD\xF0\x9F\x87\xB7"},
    };
    for (const auto& c : cases) {
        const std::string line = repeat(c.character, 400);
        EXPECT_EQ(Layer2Chunker::chunkLines(line, 400), Strings{line}) << c.name;
        const Strings split = Layer2Chunker::chunkLines(line + c.character, 400);
        ASSERT_EQ(split.size(), 2u) << c.name;
        EXPECT_EQ(split[0], line) << c.name;
        EXPECT_EQ(split[1], c.character) << c.name;
    }
}

// Sentences with a long unbroken word after every seventh and an extra blank line after every
// eleventh exercise every cut path; each chunk must fit its budget in characters, from 5 up to
// 400.
TEST(Layer2Chunker, EveryChunkFitsItsBudget) {
    std::string text;
    for (int i = 0; i < 60; ++i) {
        text += "Recenica broj " + std::to_string(i) + " ima nesto rijeci. ";
        if (i % 7 == 0) text += "Dugarijecbezrazmaka" + std::string(static_cast<std::size_t>(i), 'z') + "\n";
        if (i % 11 == 0) text += "\n";
    }
    for (int budget : {5, 17, 40, 400}) {
        for (const std::string& chunk : Layer2Chunker::chunkLines(text, budget)) {
            EXPECT_LE(UnicodeText::characterCount(chunk), static_cast<std::size_t>(budget)) << budget;
        }
    }
}

// Budgets of zero or below act as 1: ab c becomes a, b and c, and the space is dropped at its cut.
TEST(Layer2Chunker, BudgetBelowOneActsAsOne) {
    for (int budget : {0, -5}) {
        EXPECT_EQ(Layer2Chunker::chunkLines("ab c", budget), (Strings{"a", "b", "c"}));
        EXPECT_EQ(Layer2Chunker::splitLongLine("ab", budget), (Strings{"a", "b"}));
    }
}

}  // namespace
}  // namespace tarnovel
