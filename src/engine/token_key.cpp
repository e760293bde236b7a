/*
 * Builds a word's lookup key by stripping its diacritics with DiacriticMapper and then
 * lower-casing the result with UnicodeText.
 */
#include "engine/token_key.hpp"

#include "engine/diacritic_mapper.hpp"
#include "engine/unicode_text.hpp"

namespace tarnovel::TokenKey {

std::string of(std::string_view word) { return UnicodeText::lowercased(DiacriticMapper::strip(word)); }

}  // namespace tarnovel::TokenKey
