/*
 * Splits text into maximal runs of word and non-word grapheme clusters. A word character is an
 * ASCII letter or one of the ten listed letters, compared after NFC normalization. Single-byte
 * clusters take an ASCII shortcut; longer ones are normalized and looked up in a set built once,
 * on first use.
 */
#include "engine/bcs_tokenizer.hpp"

#include "engine/unicode_text.hpp"

namespace tarnovel::BCSTokenizer {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

const std::unordered_set<std::string>& wordChars() {
    static const std::unordered_set<std::string> characters = [] {
        std::unordered_set<std::string> set;
        for (char c = 'a'; c <= 'z'; ++c) set.insert(std::string(1, c));
        for (char c = 'A'; c <= 'Z'; ++c) set.insert(std::string(1, c));
        for (const char* letter : {"č", "ć", "š", "ž", "đ", "Č", "Ć", "Š", "Ž", "Đ"}) set.insert(letter);
        return set;
    }();
    return characters;
}

bool isWordCharacter(std::string_view character) {
    // A one-byte cluster is ASCII, so no lookup is needed. A decomposed 'c' plus combining caron
    // reaches the lookup as 'č' after NFC.
    if (character.size() == 1) return isAsciiLetter(character[0]);
    if (character.empty()) return false;
    return wordChars().count(UnicodeText::nfc(character)) != 0;
}

std::vector<std::string> tokenize(std::string_view text) {
    std::vector<std::string> tokens;
    if (text.empty()) return tokens;
    std::size_t start = 0;
    std::size_t end = 0;
    bool openIsWord = false;
    for (std::string_view character : UnicodeText::characters(text)) {
        const bool word = isWordCharacter(character);
        // A run closes at the byte offset where a cluster of the other class starts. For "ja, ti"
        // the tokens are "ja", ", " and "ti".
        if (end > start && word != openIsWord) {
            tokens.emplace_back(text.substr(start, end - start));
            start = end;
        }
        openIsWord = word;
        end += character.size();
    }
    // The last open run is closed here. The early return for an empty text keeps this from adding
    // an empty token.
    tokens.emplace_back(text.substr(start, end - start));
    return tokens;
}

bool isWordToken(std::string_view token) {
    bool ascii = true;
    for (char c : token) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
        if (!isAsciiLetter(c)) return false;
    }
    if (ascii) return true;
    for (std::string_view character : UnicodeText::characters(token)) {
        if (!isWordCharacter(character)) return false;
    }
    return true;
}

bool isWord(std::string_view token) { return !token.empty() && isWordToken(token); }

}  // namespace tarnovel::BCSTokenizer
