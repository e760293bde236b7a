#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Whole-file reads and atomic writes of small files that must never be seen half-written.
namespace tarnovel::platform::AtomicFile {

// Writes `bytes` to a temporary file beside `path`, syncs it, renames it into place and syncs
// the folder, so a reader never sees half a file and the new file outlives a power cut once
// this returns. Throws std::system_error.
void write(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` to `to` only if `to` does not exist; never replaces a file or folder there
// (a plain rename would silently replace an empty folder). Throws std::system_error.
void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole file, or none when it cannot be read or is larger than `maxBytes`.
std::optional<std::string> read(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace tarnovel::platform::AtomicFile
