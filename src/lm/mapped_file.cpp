/*
 * Maps a regular file read-only with POSIX calls and owns the mapping until destruction or a move.
 * The descriptor is closed once the mapping exists, since a mapping stays valid without it.
 */
#include "lm/mapped_file.hpp"

#include "lm/lm_error.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarnovel {

MappedFile::MappedFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw LmError(LmErrorCode::fileUnreadable, path.string() + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw LmError(LmErrorCode::fileUnreadable, path.string() + ": not a regular file");
    }
    size_ = static_cast<std::size_t>(info.st_size);
    // An empty file is not mapped, leaving data_ null and bytes() an empty span.
    if (size_ > 0) {
        void* address = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address == MAP_FAILED) {
            // errno is saved first because close may overwrite it.
            const int error = errno;
            ::close(fd);
            throw LmError(LmErrorCode::fileUnreadable, path.string() + ": " + std::strerror(error));
        }
        ::madvise(address, size_, MADV_WILLNEED);  // start reading ahead while the rest loads
        data_ = static_cast<const std::byte*>(address);
    }
    ::close(fd);
}

MappedFile::~MappedFile()
{
    if (data_ != nullptr)
        ::munmap(const_cast<std::byte*>(data_), size_);
}

// The source is left empty, so its destructor unmaps nothing.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        // The current mapping is released before the other's is taken over.
        if (data_ != nullptr)
            ::munmap(const_cast<std::byte*>(data_), size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

}  // namespace tarnovel
