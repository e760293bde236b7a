#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_set>

// Fixed settings of the language-model layer.
namespace tarnovel::Layer2Config {

// Token ids that end a generation (kept in the answer; the artifact markers cut their text).
const std::unordered_set<std::int32_t>& stopTokenIDs();

// Texts at which the model's answer is cut, earliest occurrence first.
inline constexpr std::array<std::string_view, 8> artifactMarkers = {
    "_Parms", "(IService)", "<tag", "actionDate", "<|im_end|>", "<|im_start|>", "<|endoftext|>", "DERP"};

inline constexpr std::string_view systemPrompt =
    "Correct Bosnian/Croatian/Serbian diacritics and je/ije. Output the corrected text only.";

// At most this many tokens are generated for one chunk.
inline constexpr int maxGeneratedTokens = 256;

// Characters of one chunk.
inline constexpr int chunkBudget = 400;

}  // namespace tarnovel::Layer2Config
