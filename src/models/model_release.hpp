#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The one model release that this build installs.
namespace tarnovel::ModelRelease {

// Names the installed folder, the manifest's version and every download file.
inline constexpr std::string_view version = "r09-1p5b-4bit-1";
// Size of the archive: the total of a transfer that reports none, and shown to the user.
inline constexpr std::int64_t expectedBytes = 818'151'921;
// Free space the volume of the application folder must offer before a download starts.
inline constexpr std::int64_t requiredFreeBytes = 2'043'261'524;
// Most bytes an archive of this release may unpack to: the room the free-space check keeps
// beside the archive itself (1.5 times its size). Unpacking stops there, before the digest is
// known, so that a wrong or hostile archive cannot fill the disk.
inline constexpr std::int64_t maxUnpackedBytes = requiredFreeBytes - expectedBytes;
static_assert(maxUnpackedBytes > expectedBytes);
// A build whose digest is this has no model download configured.
inline constexpr std::string_view placeholderSHA256 =
    "0000000000000000000000000000000000000000000000000000000000000000";

// "r09-1p5b-4bit-1.aar".
std::string archiveFileName();
// The https base address of the model file host (a build setting). A build whose address does
// not parse stops here at first use.
const std::string& baseURL();
// The SHA-256 digest of the archive the host serves (a build setting).
std::string_view expectedSHA256();
// baseURL() with the archive file name appended as one path component.
std::string downloadURL();

}  // namespace tarnovel::ModelRelease
