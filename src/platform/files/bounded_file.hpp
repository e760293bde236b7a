#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <variant>

// Reading a small file that someone else may have put in our place: a size bound, and no
// blocking on a FIFO or a device, whatever the path names.
namespace tarnovel::platform::BoundedFile {

enum class ReadError {
    absent,      // nothing at the path
    link,        // a symbolic link, where links are refused
    notRegular,  // a FIFO, a socket, a device or a folder
    tooLarge,    // more than the bound
    unreadable,  // no permission, or a read error
};
const char* describe(ReadError error);

enum class Links { follow, refuse };

using ReadResult = std::variant<std::string, ReadError>;

// The whole file when it is a regular file of at most `maxBytes` bytes. Opening never blocks
// (a FIFO is refused, not waited on), and a file that grows while it is read past the bound
// is refused too.
ReadResult read(const std::filesystem::path& path, std::size_t maxBytes, Links links);

}  // namespace tarnovel::platform::BoundedFile
