#pragma once

#include <filesystem>

namespace tarnovel {

// Where the model store keeps its files under the application folder.
struct ModelLocations {
    std::filesystem::path supportDirectory;

    // In the application's data folder (platform::DataFolders::application()).
    static ModelLocations underApplicationFolder();

    std::filesystem::path models() const { return supportDirectory / "models"; }
    std::filesystem::path installedFolder() const;  // models / the release name
    std::filesystem::path downloads() const { return supportDirectory / "downloads"; }
    std::filesystem::path partialFile() const;   // a complete archive not installed yet
    std::filesystem::path resumeFile() const;    // resume data of an interrupted transfer
    std::filesystem::path stagingFolder() const; // scratch folder of one unpacking
    std::filesystem::path transferFile() const;  // the bytes of the running transfer
};

}  // namespace tarnovel
