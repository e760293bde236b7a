#pragma once

#include <cstdint>
#include <string>

namespace tarnovel::platform {

// One member of a ZIP package, with what a rewrite needs to give it back as it came.
struct ZipMember {
    std::string name;            // as stored: '/'-separated, UTF-8 in the packages we write
    std::string data;            // the uncompressed bytes
    bool compressed = true;      // deflated in the package (false: stored)
    std::uint16_t dosTime = 0;   // modification time and date in MS-DOS form, kept as read
    std::uint16_t dosDate = 0;

    bool operator==(const ZipMember&) const = default;
};

}  // namespace tarnovel::platform
