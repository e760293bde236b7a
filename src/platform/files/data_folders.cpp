#include "platform/files/data_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tarnovel::platform::DataFolders {
namespace {

std::filesystem::path dataHome() {
    // Only an absolute XDG_DATA_HOME counts; otherwise the default under the home folder.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* entry = getpwuid(getuid());
        home = entry ? entry->pw_dir : "/tmp";
    }
    return std::filesystem::path(home) / ".local" / "share";
}

}  // namespace

const std::filesystem::path& application() {
    static const std::filesystem::path folder = dataHome() / "Tarnovel";
    return folder;
}

}  // namespace tarnovel::platform::DataFolders
