#pragma once

#include "lm/lm_error.hpp"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// The JSON files of a model folder, read with bounds: a size cap per file (a few times a
// real model's) and a nesting bound, since copying or dumping a deeply nested document
// recurses once per level.
namespace tarnovel::JsonDocument {

inline constexpr int maxDepth = 64;
// tokenizer.json of a real model is about 7 MB; the other files are a few KB.
inline constexpr std::uintmax_t maxTokenizerBytes = 48u << 20;
inline constexpr std::uintmax_t maxSmallFileBytes = 1u << 20;

// Throws LmError(code) naming `fileName` for text that is not JSON or nests deeper than
// maxDepth.
nlohmann::json parse(std::string_view text, const std::string& fileName, LmErrorCode code);

// The file's bytes. Throws LmError(fileUnreadable) when it cannot be read and
// LmError(code) when it holds more than `maxBytes`.
std::string read(const std::filesystem::path& path, std::uintmax_t maxBytes, LmErrorCode code);

}  // namespace tarnovel::JsonDocument
