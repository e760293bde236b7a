#pragma once

#include <filesystem>

// Where the application keeps its data: one folder of its own in the user's data folder, which
// the model store and the correction reports share.
namespace tarnovel::platform::DataFolders {

// The folder "Tarnovel" in $XDG_DATA_HOME (only an absolute one counts; by default
// ~/.local/share), computed once per process.
const std::filesystem::path& application();

}  // namespace tarnovel::platform::DataFolders
