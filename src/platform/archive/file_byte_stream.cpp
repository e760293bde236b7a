/*
 * Wraps a file opened read-only through a POSIX descriptor as a ByteSource. The constructor opens
 * the file or throws cannotOpen, read pulls bytes straight from the descriptor, and the destructor
 * closes it.
 */
#include "platform/archive/file_byte_stream.hpp"

#include "platform/archive/archive_error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnovel::platform {

FileByteStream::FileByteStream(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor from passing to child processes started by exec.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        throw ArchiveError(ArchiveError::Kind::cannotOpen,
                           "cannot open " + path.string() + ": " + std::strerror(errno));
    }
    // The archive is read once from start to end.
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

FileByteStream::~FileByteStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t FileByteStream::read(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        // A read interrupted by a signal is retried. A return of 0 means end of file and is passed
        // back as is, and a count shorter than the buffer may also come back.
        if (errno == EINTR) continue;
        throw ArchiveError(ArchiveError::Kind::corrupt,
                           std::string("cannot read the archive: ") + std::strerror(errno));
    }
}

}  // namespace tarnovel::platform
