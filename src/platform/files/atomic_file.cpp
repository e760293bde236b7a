/*
 * Writes small files so readers see either the old contents or the whole new contents, renames
 * without replacing, and reads a whole file up to a size bound. Every failure throws
 * std::system_error through one helper that carries errno and the path, and write removes its
 * temporary file before throwing.
 */
#include "platform/files/atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarnovel::platform::AtomicFile {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

}  // namespace

void write(const std::filesystem::path& path, std::string_view bytes) {
    std::string pattern = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkostemp replaces the six X's in place, so pattern then names a hidden temporary file beside
    // the target, on the same file system, which the atomic rename needs.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) fail("cannot create a temporary file for", path);
    const std::filesystem::path temporary = pattern;
    // abandon keeps errno across close and unlink, so the thrown error reports the failed call
    // rather than the cleanup.
    auto abandon = [&](const char* what) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = saved;
        fail(what, path);
    };
    // A write may take fewer bytes than asked, so the loop resumes at done, and it retries after a
    // signal.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon("cannot write");
        }
        done += static_cast<std::size_t>(n);
    }
    // fchmod sets mode 0644 on the file that will replace the target, and fsync makes its bytes
    // durable before the rename can expose them.
    if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) abandon("cannot sync");
    ::close(fd);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fail("cannot rename into", path);
    }
    // The rename is an entry of the folder: durable only once the folder is synced too.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) fail("cannot open the folder of", path);
    // EINVAL: the file system cannot sync a folder; nothing more can be done there.
    const bool synced = ::fsync(dir) == 0 || errno == EINVAL;
    const int saved = errno;
    ::close(dir);
    errno = saved;
    if (!synced) fail("cannot sync the folder of", path);
}

void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // RENAME_NOREPLACE makes the check and the rename one step; EINVAL or ENOSYS means the flag is
    // unsupported, and any other errno is a real failure.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EINVAL && errno != ENOSYS) fail("cannot rename " + from.string() + " to", to);
    // A file system without the flag: look first. Narrower than the flag, but it still never
    // replaces what was there before.
    struct stat st {};
    // lstat also finds a dangling symbolic link at to and counts it as present.
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        fail("cannot rename " + from.string() + " to", to);
    }
    if (::rename(from.c_str(), to.c_str()) != 0) fail("cannot rename " + from.string() + " to", to);
}

std::optional<std::string> read(const std::filesystem::path& path, std::size_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A file of exactly maxBytes is accepted, because the final read returns 0 and adds
        // nothing.
        if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace tarnovel::platform::AtomicFile
