/*
 * Maps BCS letters with diacritics to plain spellings, passing all-ASCII text through as it is and
 * matching every other character in composed form.
 */
#include "engine/diacritic_mapper.hpp"

#include "engine/unicode_text.hpp"

namespace tarnovel::DiacriticMapper {

const std::unordered_map<std::string, std::string>& map() {
    static const std::unordered_map<std::string, std::string> table{
        {"č", "c"}, {"ć", "c"}, {"š", "s"}, {"ž", "z"}, {"đ", "dj"},
        {"Č", "C"}, {"Ć", "C"}, {"Š", "S"}, {"Ž", "Z"}, {"Đ", "Dj"},
    };
    return table;
}

std::string strip(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t asciiRun = 0;
    // All-ASCII text, such as "kuca", is returned as a copy without being split into characters.
    for (; asciiRun < text.size() && static_cast<unsigned char>(text[asciiRun]) < 0x80; ++asciiRun) {}
    if (asciiRun == text.size()) return std::string(text);

    const auto& table = map();
    for (std::string_view character : UnicodeText::characters(text)) {
        // A one-byte UTF-8 character is ASCII and cannot be a key.
        if (character.size() == 1) {
            result += character;
            continue;
        }
        // Normalizing first lets a decomposed c with combining caron match the composed key.
        const auto found = table.find(UnicodeText::nfc(character));
        if (found != table.end()) {
            result += found->second;
        } else {
            result += character;
        }
    }
    return result;
}

}  // namespace tarnovel::DiacriticMapper
