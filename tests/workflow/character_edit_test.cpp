/*
 * Checks characterEdits against a table of corrections. Each case names the exact edits expected,
 * and applied() replays those edits on the original to show that they rebuild the corrected text.
 * An edit holds a position counted in user-perceived characters of the original, the text it
 * removes and the text it inserts. applied() relies on the edits being ordered by position and not
 * overlapping, which is why it walks them from the last.
 */
#include "workflow/character_edit.hpp"

#include "engine/unicode_text.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tarnovel {
namespace {

struct EditCase {
    const char* name;
    std::string original;
    std::string corrected;
    std::vector<CharacterEdit> edits;

    friend void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }
};

// The edits applied from the last to the first, by user-perceived characters.
std::string applied(const std::string& original, const std::vector<CharacterEdit>& edits) {
    // One vector element per user-perceived character, so positions index it directly; "e\xCC\x81"
    // becomes a single element.
    std::vector<std::string> characters;
    for (const auto c : UnicodeText::characters(original)) characters.emplace_back(c);
    // Last to first keeps earlier positions valid. For "Djuro i djak", {8,"dj","đ"} is applied
    // first and {0,"Dj","Đ"} is still at 0; in the other order the 2-to-1 shrink at 0 would move
    // "dj" to 7.
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
        const std::size_t count = UnicodeText::characterCount(it->removed);
        std::string removed;
        // at() throws std::out_of_range if an edit reaches past the text, and gtest reports the
        // throw as a failure instead of reading out of bounds.
        for (std::size_t k = 0; k < count; ++k) removed += characters.at(it->position + k);
        EXPECT_EQ(removed, it->removed) << "at " << it->position;
        characters.erase(characters.begin() + static_cast<std::ptrdiff_t>(it->position),
                         characters.begin() + static_cast<std::ptrdiff_t>(it->position + count));
        // The inserted text goes in as one element, even when it is empty or several characters
        // ("ij"). That is harmless because the edits still to come lie before it.
        characters.insert(characters.begin() + static_cast<std::ptrdiff_t>(it->position), it->inserted);
    }
    std::string text;
    for (const auto& c : characters) text += c;
    return text;
}

class CharacterEditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(CharacterEditTest, EditsOnlyTheChangedCharactersAndRebuildTheCorrection) {
    const EditCase& c = GetParam();
    const auto edits = characterEdits(c.original, c.corrected);
    EXPECT_EQ(edits, c.edits);
    // The first check pins the exact edits; this one shows that they agree with both texts.
    EXPECT_EQ(applied(c.original, edits), c.corrected);
}

INSTANTIATE_TEST_SUITE_P(
    Corrections, CharacterEditTest,
    ::testing::Values(
        EditCase{"nothing", "Kuca je lijepa.", "Kuca je lijepa.", {}},
        EditCase{"letters", "Zasto je zena otisla?", "Zašto je žena otišla?",
                 {{2, "s", "š"}, {9, "z", "ž"}, {17, "s", "š"}}},
        // A run of changed letters of the same length: one edit per letter.
        EditCase{"run", "cesce", "češće", {{0, "c", "č"}, {2, "s", "š"}, {3, "c", "ć"}}},
        EditCase{"shrinks", "Djuro i djak", "Đuro i đak", {{0, "Dj", "Đ"}, {8, "dj", "đ"}}},
        EditCase{"grows", "mleko i lepo", "mlijeko i lijepo", {{2, "", "ij"}, {9, "", "ij"}}},
        EditCase{"capitals", "DJURO CE", "ĐURO ĆE", {{0, "DJ", "Đ"}, {6, "C", "Ć"}}},
        // Positions count user-perceived characters: e with a combining accent is one.
        EditCase{"combining", "e\xCC\x81 cemu", "e\xCC\x81 čemu", {{2, "c", "č"}}},
        // Spacing that differs is compared across the whole text.
        EditCase{"spacing", "ne  zna", "ne zna", {{3, " ", ""}}},
        EditCase{"empty", "", "sad", {{0, "", "sad"}}},
        EditCase{"cleared", "sad", "", {{0, "sad", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnovel
