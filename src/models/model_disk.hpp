#pragma once

#include "models/model_locations.hpp"
#include "models/model_release.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

// The model store's synchronous file-system work: the check of an installed model, the free
// space, the digest, the unpacking and the installation of a downloaded archive. No shared
// state; `stop` only matters when the program quits or the model is removed meanwhile.
namespace tarnovel::ModelDisk {

// The release name when the installed folder of this release is usable, else none. Deletes the
// folder only when its manifest was read and "model.safetensors" is missing or has another
// size; a size that cannot be read for another reason leaves the folder in place.
std::optional<std::string> installedVersion(const ModelLocations& at);

// With this release installed: removes what an install stopped after its manifest left behind
// (the archive, the resume record, the transfer and staging files, other releases' folders).
void removeLeftovers(const ModelLocations& at);

// Bytes available to the user on the volume of the application folder, or none.
std::optional<std::int64_t> availableCapacity(const ModelLocations& at);

// The file's SHA-256 as 64 lower-case hexadecimal digits, read 4 MiB at a time.
// Throws std::system_error.
std::string sha256(const std::filesystem::path& file, std::stop_token stop = {});

// Unpacks every entry of the archive into the existing, empty folder `into`. Throws
// ModelError::cannotWrite when a stage cannot be opened or the archive unpacks to more than
// `maxBytes`, or the reader's ArchiveError.
void expand(const std::filesystem::path& archive, const std::filesystem::path& into, std::stop_token stop = {},
            std::int64_t maxBytes = ModelRelease::maxUnpackedBytes);

// Turns the partial file into the installed folder with its manifest, or throws: ModelError
// (insufficientDiskSpace when the disk fills up while unpacking), or the file system's error
// (std::system_error / std::filesystem::filesystem_error). The staging folder is removed
// whenever the unpacking fails.
void verifyAndInstallOnDisk(const ModelLocations& at, std::string_view expectedSHA256, std::stop_token stop = {},
                            std::int64_t maxUnpackedBytes = ModelRelease::maxUnpackedBytes);

}  // namespace tarnovel::ModelDisk
