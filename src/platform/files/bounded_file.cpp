/*
 * Reads a whole file without blocking and within a size bound, and reports why a path was refused
 * as a ReadError that describe turns into text for the log.
 */
#include "platform/files/bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tarnovel::platform::BoundedFile {

const char* describe(ReadError error) {
    switch (error) {
        case ReadError::absent: return "no such file";
        case ReadError::link: return "a symbolic link";
        case ReadError::notRegular: return "not a regular file";
        case ReadError::tooLarge: return "too large";
        case ReadError::unreadable: return "cannot be read";
    }
    return "cannot be read";
}

ReadResult read(const std::filesystem::path& path, std::size_t maxBytes, Links links) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    // With O_NOFOLLOW, a link as the last part of the path fails with ELOOP, which maps to
    // ReadError::link below.
    if (links == Links::refuse) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return ReadError::absent;
        if (errno == ELOOP && links == Links::refuse) return ReadError::link;
        if (errno == ENXIO) return ReadError::notRegular;  // a FIFO or socket without a peer
        return ReadError::unreadable;
    }
    auto fail = [fd](ReadError error) -> ReadResult {
        ::close(fd);
        return error;
    };
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fail(ReadError::unreadable);
    if (!S_ISREG(status.st_mode)) return fail(ReadError::notRegular);
    // The size is checked before reading, so an oversized file is refused without being read; the
    // loop checks again in case the file grows.
    if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > maxBytes) return fail(ReadError::tooLarge);

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(ReadError::unreadable);
        }
        if (n == 0) break;
        // For example, with maxBytes 10 and a file that grew to 12 bytes after fstat, the read
        // that would pass 10 returns tooLarge.
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) return fail(ReadError::tooLarge);
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace tarnovel::platform::BoundedFile
