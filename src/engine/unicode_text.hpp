#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Text as the engine sees it: user-perceived characters (extended grapheme clusters),
// equality by canonical equivalence (NFC), and the locale-independent full case mappings.
// Characters are returned as views into the caller's text, so original bytes are kept.
namespace tarnovel::UnicodeText {

// The extended grapheme clusters of `text`, in order; they concatenate to `text`.
std::vector<std::string_view> characters(std::string_view text);
std::size_t characterCount(std::string_view text);

std::string nfc(std::string_view text);
bool canonicallyEqual(std::string_view a, std::string_view b);

// Full default case mappings (root locale): "ß" upper-cases to "SS".
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

bool isValidUtf8(std::string_view text);

// Classes of one character (one grapheme cluster).
bool isCased(std::string_view character);
bool isLowercase(std::string_view character);
bool isUppercase(std::string_view character);
// Decided by the character's first code point.
bool isAlphabetic(std::string_view character);
bool isWhitespace(std::string_view character);

}  // namespace tarnovel::UnicodeText
