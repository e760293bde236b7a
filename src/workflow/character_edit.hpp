#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovel {

// One change that turns part of a text into its correction: at `position` (in user-perceived
// characters of the original text), the characters `removed` give way to `inserted`.
struct CharacterEdit {
    std::size_t position = 0;
    std::string removed;
    std::string inserted;

    friend bool operator==(const CharacterEdit&, const CharacterEdit&) = default;
};

// The edits that turn `original` into `corrected`, in increasing position and not touching
// one another, all positions counted in `original`. Words are compared with their
// counterparts where both texts have the same spaces between the same number of words (as a
// correction keeps them); within a word only the characters that differ are edited, and a
// run of changed characters that keeps its length is split into one edit per character, so
// that each new letter can take the place (and the formatting) of the one it replaces.
std::vector<CharacterEdit> characterEdits(std::string_view original, std::string_view corrected);

}  // namespace tarnovel
