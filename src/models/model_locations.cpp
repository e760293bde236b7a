/*
 * Derives every model-store path from the one support directory. The installed folder lies under
 * "models", and four download-side paths lie in "downloads", each named by the release version
 * plus a suffix. A change of version therefore moves all of them together.
 */
#include "models/model_locations.hpp"

#include "models/model_release.hpp"
#include "platform/files/data_folders.hpp"

namespace tarnovel {
namespace {

std::filesystem::path downloadFile(const ModelLocations& at, const char* suffix) {
    // The suffix is appended to the version, e.g. the resume file is <downloads>/<version>.resume,
    // so the four paths differ only by suffix.
    return at.downloads() / (std::string(ModelRelease::version) + suffix);
}

}  // namespace

ModelLocations ModelLocations::underApplicationFolder() {
    return {platform::DataFolders::application()};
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
