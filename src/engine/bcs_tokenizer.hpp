#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// Cutting a text into alternating runs of word and non-word characters.
namespace tarnovel::BCSTokenizer {

// The 62 word characters (NFC): a-z, A-Z and č ć š ž đ Č Ć Š Ž Đ. Every other character,
// letters with other diacritics included, is a non-word character.
const std::unordered_set<std::string>& wordChars();

// Whether one character (grapheme cluster) is a word character, by canonical equivalence.
bool isWordCharacter(std::string_view character);

// Tokens alternate between word runs and non-word runs; none is empty and together they
// are `text`, byte for byte. An empty text gives no tokens.
std::vector<std::string> tokenize(std::string_view text);

// True when every character of `token` is a word character (so also for the empty text).
bool isWordToken(std::string_view token);

// A word token: not empty, and every character a word character.
bool isWord(std::string_view token);

}  // namespace tarnovel::BCSTokenizer
