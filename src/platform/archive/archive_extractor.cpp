/*
 * Unpacks decoded entries into one folder held open as rootFd_, and resolves every path one
 * component at a time with openat relative to that descriptor. For each entry, extract() checks
 * and splits the path, opens or creates the parent folders with openDirectory, then makes the
 * folder or writes the file. File data flows from borrowData straight to write, with writeback
 * started along the way and a final fdatasync. Fd closes each descriptor it holds, so an exception
 * out of extract still releases what it opened.
 */
#include "platform/archive/archive_extractor.hpp"

#include "platform/archive/archive_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tarnovel::platform {
namespace {

// 1 MiB buffer lent to borrowData, which fills it only when the stream has to copy.
constexpr std::size_t dataPiece = 1 << 20;
// Written data is handed to the disk in steps of this size while unpacking goes on, so that the
// final sync of a large file has little left to wait for.
constexpr std::uint64_t writebackStep = 8 << 20;

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw ArchiveError(ArchiveError::Kind::refused, "archive entry \"" + path + "\" refused: " + why);
}

[[noreturn]] void cannotWrite(const std::string& path, int error) {
    throw ArchiveError(ArchiveError::Kind::cannotWrite,
                       "cannot write \"" + path + "\": " + std::strerror(error), error);
}

class Fd final {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    // Swapping means the replaced descriptor ends up in the moved-from object and is closed when
    // that object is destroyed.
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Splits a stored path into its components; refuses what could leave the folder.
std::vector<std::string> components(const std::string& path) {
    if (path.find('\0') != std::string::npos) refuse(path, "the path holds a NUL byte");
    if (!path.empty() && path.front() == '/') refuse(path, "absolute path");
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The loop runs until start passes the size, so a trailing empty part is seen and dropped:
    // "a/./b//c/" gives {"a","b","c"}, while "" and "./" give no parts.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        std::string part = path.substr(start, end - start);
        if (part == "..") refuse(path, "\"..\" in the path");
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// Opens (creating when missing) the directory `name` inside `parent`, never through a link.
Fd openDirectory(int parent, const std::string& name, const std::string& path, mode_t mode) {
    // Two tries: open the folder; if it is missing, create it and open it again. EEXIST from
    // mkdirat is accepted so that a folder made in between is still opened. Failing both tries
    // ends as cannotWrite with EEXIST.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return Fd(fd);
        if (errno == ELOOP || errno == ENOTDIR) {
            // With O_DIRECTORY a link to a folder fails as "not a folder": tell the two apart.
            struct stat seen {};
            // With O_NOFOLLOW, ELOOP alone proves a link; for ENOTDIR, a stat that does not follow
            // links separates a link from a plain file.
            const bool link = errno == ELOOP ||
                              (::fstatat(parent, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(seen.st_mode));
            refuse(path, std::string(link ? "the path runs through the link \"" : "the path runs through the file \"") +
                             name + "\"");
        }
        // Any error other than a missing name, such as EACCES, is a write failure.
        if (errno != ENOENT) cannotWrite(path, errno);
        if (::mkdirat(parent, name.c_str(), mode) != 0 && errno != EEXIST) cannotWrite(path, errno);
    }
    cannotWrite(path, EEXIST);
}

// Retries on EINTR and continues after short writes until every byte is written.
void writeAll(int fd, const std::uint8_t* data, std::size_t size, const std::string& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            cannotWrite(path, errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

// The destination itself is opened without O_NOFOLLOW; only the components below it are checked
// for links.
ArchiveExtractor::ArchiveExtractor(const std::filesystem::path& destination) {
    rootFd_ = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd_ < 0) cannotWrite(destination.string(), errno);
}

ArchiveExtractor::~ArchiveExtractor() {
    if (rootFd_ >= 0) ::close(rootFd_);
}

// Stop is checked after each next(), so a stop between entries is seen before the next entry
// creates anything.
void ArchiveExtractor::extractAll(ArchiveDecoder& decoder, std::stop_token stop) {
    while (auto entry = decoder.next()) {
        if (stop.stop_requested()) throw ArchiveError(ArchiveError::Kind::stopped, "unpacking was stopped");
        extract(*entry, decoder, stop);
    }
    ::fsync(rootFd_);
}

void ArchiveExtractor::extract(const ArchiveEntry& entry, ArchiveDecoder& decoder, const std::stop_token& stop) {
    // The type is checked before the path, so a link is refused whatever its path.
    if (entry.type != 'F' && entry.type != 'D') {
        refuse(entry.path, entry.type == 'L' ? "links are not extracted" : "unsupported entry type");
    }
    const std::vector<std::string> parts = components(entry.path);
    if (parts.empty()) {
        if (entry.type == 'D') return;  // the destination folder itself
        refuse(entry.path, "a file without a name");
    }
    // Owner access is always kept so that the folder can be filled and removed again.
    const mode_t permissions = entry.mode ? mode_t(*entry.mode & 0777) : mode_t(entry.type == 'D' ? 0755 : 0644);

    // A duplicate of the root, so replacing parent in the loop below never closes rootFd_.
    Fd parent(::dup(rootFd_));
    if (parent.get() < 0) cannotWrite(entry.path, errno);
    const std::size_t parentCount = parts.size() - 1;
    // Each step opens the next component inside the previous one: "a/b/f" opens a, then b inside
    // a, and leaves b as the parent of f.
    for (std::size_t i = 0; i < parentCount; ++i) parent = openDirectory(parent.get(), parts[i], entry.path, 0755);

    if (entry.type == 'D') {
        // A folder that already exists is opened as it is, without changing its permissions.
        openDirectory(parent.get(), parts.back(), entry.path, permissions | 0700);
        return;
    }
    // O_NOFOLLOW makes a link in the final place fail with ELOOP instead of being written through;
    // O_TRUNC replaces an existing file's contents.
    Fd file(::openat(parent.get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                     permissions | 0600));
    if (file.get() < 0) {
        if (errno == ELOOP) refuse(entry.path, "the path names a link");
        cannotWrite(entry.path, errno);
    }
    std::vector<std::uint8_t> buffer(dataPiece);
    std::uint64_t written = 0, handedOver = 0;
    for (;;) {
        if (stop.stop_requested()) throw ArchiveError(ArchiveError::Kind::stopped, "unpacking was stopped");
        const auto data = decoder.borrowData(buffer);
        const std::size_t n = data.size();
        if (n == 0) break;
        writeAll(file.get(), data.data(), n, entry.path);
        written += n;
        // For example, if each piece is 1 MiB, the eighth piece brings written to 8 MiB and starts
        // writeback of bytes 0 to 8 MiB; the next range begins there.
        if (written - handedOver >= writebackStep) {
            ::sync_file_range(file.get(), static_cast<off_t>(handedOver), static_cast<off_t>(written - handedOver),
                              SYNC_FILE_RANGE_WRITE);
            handedOver = written;
        }
    }
    // The unpacked model must be on disk before its folder is renamed into place.
    if (::fdatasync(file.get()) != 0) cannotWrite(entry.path, errno);
    // The file was created with owner read and write added. The stored permissions replace them
    // only after the data is written, and only when they lack those bits.
    if (entry.mode && (permissions & 0600) != 0600) ::fchmod(file.get(), permissions);
}

}  // namespace tarnovel::platform
