#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// The application's resources: files named "<name>.<type>" in one resource folder, which the
// program (the command-line corrector, the desktop application) sets once at start. A single
// resource may be pointed at another file instead. Used from the main thread.
namespace tarnovel::AppResources {

void setDirectory(std::filesystem::path directory);
// Points the resource `name` of `type` at `file` instead of the resource folder.
void setFile(std::string_view name, std::string_view type, std::filesystem::path file);
// Forgets the folder and every file set; the program then has no resources.
void clear();

// The file of the resource when it exists (a regular file); none otherwise, and for names
// that are not plain file names.
std::optional<std::filesystem::path> path(std::string_view name, std::string_view type);

}  // namespace tarnovel::AppResources
