#pragma once

#include <string>
#include <string_view>

// The key under which a word is looked up everywhere in the engine: the word with its
// diacritics removed, then lower-cased ('Đuro' -> 'djuro', 'ŠUMA' -> 'suma').
namespace tarnovel::TokenKey {

std::string of(std::string_view word);

}  // namespace tarnovel::TokenKey
