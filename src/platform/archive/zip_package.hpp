#pragma once

#include "platform/archive/zip_error.hpp"
#include "platform/archive/zip_member.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Reading and writing ZIP packages held in memory (an office document from the clipboard).
namespace tarnovel::platform {

// The bytes come from another program: these bound what reading one package may allocate.
inline constexpr std::size_t maxZipMembers = 4096;
inline constexpr std::size_t maxZipUncompressedBytes = 64u << 20;

// The members in central-directory order. Sizes and CRC-32s are taken from the central
// directory, so members followed by a data descriptor read too; every CRC-32 is checked.
std::variant<std::vector<ZipMember>, ZipError> readZip(std::string_view bytes);

// The members in the given order, each a local header and its data (deflated when
// `compressed`, no extra field, no data descriptor), then the central directory. Names that
// are not ASCII are marked UTF-8. Throws std::length_error for what needs ZIP64 (more than
// 65535 members, a name over 65535 bytes, 4 GiB or more of package).
std::string writeZip(const std::vector<ZipMember>& members);

}  // namespace tarnovel::platform
