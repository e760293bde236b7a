#include "models/model_locations.hpp"

#include "models/model_release.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tarnovel {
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

std::filesystem::path downloadFile(const ModelLocations& at, const char* suffix) {
    return at.downloads() / (std::string(ModelRelease::version) + suffix);
}

}  // namespace

const std::filesystem::path& ModelLocations::applicationFolder() {
    static const std::filesystem::path folder = dataHome() / "Tarnovel";
    return folder;
}

std::filesystem::path ModelLocations::installedFolder() const {
    return models() / std::string(ModelRelease::version);
}
std::filesystem::path ModelLocations::partialFile() const {
    return downloadFile(*this, ".partial");
}
std::filesystem::path ModelLocations::resumeFile() const {
    return downloadFile(*this, ".resume");
}
std::filesystem::path ModelLocations::stagingFolder() const {
    return downloadFile(*this, ".staging");
}
std::filesystem::path ModelLocations::transferFile() const {
    return downloadFile(*this, ".download");
}

}  // namespace tarnovel
