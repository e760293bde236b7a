#pragma once

#include <string_view>

namespace tarnovel::platform {

// Why a ZIP package was not read.
enum class ZipError {
    notZip,       // no end-of-central-directory record
    truncated,    // a record or a member's data reaches past where its bytes end
    corrupt,      // a wrong signature, a CRC-32 that does not match, data that does not inflate
    unsupported,  // encryption, ZIP64, several disks, a method other than stored or deflated
    tooLarge,     // more members or more uncompressed bytes than a package may hold
};

// A short English text for log lines.
std::string_view describe(ZipError error);

}  // namespace tarnovel::platform
