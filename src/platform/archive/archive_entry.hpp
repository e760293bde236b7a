#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarnovel::platform {

// One entry of an archive as its header describes it. Only the fields that extraction acts on
// are kept; every other field is parsed and skipped.
struct ArchiveEntry {
    char type = 0;                       // 'F' file, 'D' directory, 'L' link, ...; 0 when absent
    std::string path;                    // relative path as stored, '/'-separated
    std::optional<std::uint32_t> mode;   // permission bits, when the entry carries them
    std::uint64_t dataSize = 0;          // size of the entry's data blob, 0 without one
};

}  // namespace tarnovel::platform
