#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

// Removal of the five BCS diacritic letters (and their capitals).
namespace tarnovel::DiacriticMapper {

// The ten letters with diacritics (NFC) and their plain spellings: č ć -> "c", š -> "s",
// ž -> "z", đ -> "dj", capitals to "C", "S", "Z", "Dj".
const std::unordered_map<std::string, std::string>& map();

// `text` with every character of the table replaced by its plain spelling (a decomposed č
// counts as č); every other character keeps its original bytes.
std::string strip(std::string_view text);

}  // namespace tarnovel::DiacriticMapper
