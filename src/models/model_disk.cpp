/*
 * Holds the synchronous disk steps of installing a model: checking an installed release against
 * its manifest, clearing leftovers, measuring free space, hashing and unpacking the archive, and
 * moving a verified unpack into place. verifyAndInstallOnDisk drives the rest. It hashes the
 * partial file on a second thread while expand unpacks it through a byte-counting stream into the
 * staging folder. It then judges the digest before any unpack error, renames staging to the
 * installed folder, writes the manifest, and finally removes other releases and the download
 * files. installedVersion reports an install only through that manifest.
 */
#include "models/model_disk.hpp"

#include "models/model_error.hpp"
#include "models/model_manifest.hpp"
#include "models/model_release.hpp"
#include "platform/archive/archive_decoder.hpp"
#include "platform/archive/archive_error.hpp"
#include "platform/archive/archive_extractor.hpp"
#include "platform/archive/decompression_stream.hpp"
#include "platform/archive/file_byte_stream.hpp"
#include "platform/files/atomic_file.hpp"
#include "platform/log/system_log.hpp"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <future>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

namespace tarnovel::ModelDisk {
namespace {

namespace fs = std::filesystem;
using platform::ArchiveError;

// The read buffer of sha256 and the largest manifest text installedVersion asks AtomicFile::read
// for.
constexpr std::size_t digestReadSize = 4 * 1024 * 1024;
constexpr std::size_t maxManifestSize = 64 * 1024;

// Lets unique_ptr free the OpenSSL digest context on every exit path, including the exceptions
// thrown inside the read loop.
struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Errors are swallowed: a missing path, or one that cannot be removed, is left as it is and the
// caller goes on.
void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Must run right after the failing system call, before anything else can overwrite errno.
[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The entry stream of an archive, refused once more than `bound` bytes have passed: the
// unpacked files are never larger than the stream that carries them.
class BoundedEntries final : public platform::ByteSource {
public:
    BoundedEntries(platform::ByteSource& source, std::int64_t bound) : source_(source), bound_(bound) {}

    // Bytes are counted on both the read and the borrow path, so neither can bypass the bound.
    std::size_t read(std::span<std::uint8_t> buffer) override { return count(source_.read(buffer)); }
    std::span<const std::uint8_t> borrow(std::size_t max, std::span<std::uint8_t> scratch) override {
        const std::span<const std::uint8_t> data = source_.borrow(max, scratch);
        count(data.size());
        return data;
    }

private:
    std::size_t count(std::size_t n) {
        // Counts before checking, so the read that crosses the bound throws. With bound 10, reads
        // of 6 and 5 bytes throw on the second, at 11.
        passed_ += static_cast<std::int64_t>(n);
        if (passed_ > bound_)
            throw ModelError::cannotWrite("archive unpacks to more than " + std::to_string(bound_) + " bytes");
        return n;
    }

    platform::ByteSource& source_;
    const std::int64_t bound_;
    std::int64_t passed_ = 0;
};

void syncFolder(const fs::path& folder) {
    // fsync on the folder itself commits its entries, such as a rename just made into it. A folder
    // that cannot be opened is skipped without error, and fsync's result is not checked.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Everything in "models" but the folder of this release.
void removeOtherReleases(const fs::path& models) {
    std::error_code listing;
    std::vector<fs::path> strays;
    // A listing error ends the loop quietly. Paths are collected first and removed afterwards, so
    // removal never runs under the live iterator.
    for (fs::directory_iterator it(models, listing), end; !listing && it != end; it.increment(listing))
        if (it->path().filename() != ModelRelease::version) strays.push_back(it->path());
    for (const auto& stray : strays) removeQuietly(stray);
}

}  // namespace

std::optional<std::string> installedVersion(const ModelLocations& at) {
    const fs::path folder = at.installedFolder();
    const auto text = platform::AtomicFile::read(folder / "manifest.json", maxManifestSize);
    // Without manifest text there is no install, and the folder is left untouched.
    if (!text) return std::nullopt;
    const auto manifest = ModelManifest::decode(*text);
    // A manifest that does not decode, or names another release, yields none without deleting
    // anything.
    if (!manifest || manifest->version != ModelRelease::version) return std::nullopt;

    const std::string name(ModelRelease::version);
    struct stat st {};
    std::string measured;
    if (::stat((folder / "model.safetensors").c_str(), &st) == 0) {
        // Only a regular file of exactly the recorded size counts. A directory of that name falls
        // through, is measured and removed like a wrong size.
        if (S_ISREG(st.st_mode) && st.st_size == manifest->bytes) return name;
        measured = std::to_string(st.st_size);
    } else if (errno == ENOENT || errno == ENOTDIR) {
        measured = "nil";
    } else {
        // Not a mismatch but a failure to look (permissions, I/O, no memory): the install may be
        // fine, so it stays; it just is not used this time.
        SystemLog::write("[Tarnovel] model %s size could not be read (%s), keeping it", name.c_str(),
                         std::strerror(errno));
        return std::nullopt;
    }
    SystemLog::write("[Tarnovel] model %s failed the size check (%s vs %lld), removing", name.c_str(),
                     measured.c_str(), static_cast<long long>(manifest->bytes));
    removeQuietly(folder);
    return std::nullopt;
}

void removeLeftovers(const ModelLocations& at) {
    // Every path goes through removeQuietly, so absent files are no error.
    for (const fs::path& path : {at.partialFile(), at.resumeFile(), at.transferFile(), at.stagingFolder()})
        removeQuietly(path);
    removeOtherReleases(at.models());
}

std::optional<std::int64_t> availableCapacity(const ModelLocations& at) {
    std::error_code ignored;
    // Created first so that statvfs has an existing path on a first run. If creation fails,
    // statvfs fails and none is returned.
    fs::create_directories(at.supportDirectory, ignored);
    struct statvfs volume {};
    if (::statvfs(at.supportDirectory.c_str(), &volume) != 0) return std::nullopt;
    // f_bavail counts blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4,096,000.
    return static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
}

std::string sha256(const fs::path& file, std::stop_token stop) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwErrno("cannot open " + file.string());
    // Closes the descriptor on every return or throw after a successful open.
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot start a SHA-256 digest");
    std::vector<unsigned char> buffer(digestReadSize);
    for (;;) {
        // Stop is checked before each 4 MiB read, so a stop takes effect within one buffer.
        if (stop.stop_requested()) throw ModelError::cannotWrite("installation was stopped");
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            // A read interrupted by a signal is retried rather than treated as a failure.
            if (errno == EINTR) continue;
            throwErrno("cannot read " + file.string());
        }
        if (n == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    // Each byte becomes two digits, high nibble first: 0xa3 gives "a3". SHA-256's 32 bytes give 64
    // characters.
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0f]);
    }
    return text;
}

void expand(const fs::path& archive, const fs::path& into, std::stop_token stop, std::int64_t maxBytes) {
    // Each stage is opened in turn; a failure to open one has its own text. The streams close
    // in reverse order when they leave scope.
    std::unique_ptr<platform::FileByteStream> file;
    try {
        file = std::make_unique<platform::FileByteStream>(archive);
    } catch (const ArchiveError&) {
        throw ModelError::cannotWrite("cannot open " + archive.filename().string());
    }
    std::unique_ptr<platform::DecompressionStream> decompressed;
    try {
        decompressed = std::make_unique<platform::DecompressionStream>(*file);
    } catch (const ArchiveError&) {
        throw ModelError::cannotWrite("archive is not a readable Apple Archive");
    }
    // The counter sits between decompression and the decoder, so it measures decompressed bytes.
    // It stops an archive that inflates beyond maxBytes before the extractor writes past that.
    BoundedEntries entries(*decompressed, maxBytes);
    std::unique_ptr<platform::ArchiveDecoder> decoder;
    try {
        decoder = std::make_unique<platform::ArchiveDecoder>(entries);
    } catch (const ArchiveError&) {
        throw ModelError::cannotWrite("cannot decode archive");
    }
    std::unique_ptr<platform::ArchiveExtractor> extractor;
    try {
        extractor = std::make_unique<platform::ArchiveExtractor>(into);
    } catch (const ArchiveError&) {
        throw ModelError::cannotWrite("cannot write to " + into.string());
    }
    // Errors from the extraction itself are not translated here; the reader's ArchiveError or a
    // ModelError from the counter passes through.
    extractor->extractAll(*decoder, stop);
}

void verifyAndInstallOnDisk(const ModelLocations& at, std::string_view expectedSHA256, std::stop_token stop,
                            std::int64_t maxUnpackedBytes) {
    const fs::path partial = at.partialFile(), staging = at.stagingFolder();

    // The digest is computed while the archive is unpacked into the staging folder (each reads
    // the file on its own), which takes little more than the slower of the two. The outcome is
    // decided in the order of the steps: a digest error or mismatch first, then the unpacking;
    // nothing leaves the staging folder before the digest has matched.
    auto digestTask = std::async(std::launch::async, [&partial, stop] { return sha256(partial, stop); });
    std::exception_ptr unpackError;
    try {
        // Clears a staging folder left by an earlier run. If create_directories then throws
        // filesystem_error, the outer catch stores it.
        removeQuietly(staging);
        fs::create_directories(staging);
        try {
            expand(partial, staging, stop, maxUnpackedBytes);
        } catch (const ModelError&) {
            // ModelError from a stage's open or the byte bound passes through as it is.
            throw;
        } catch (const ArchiveError& e) {
            // Only ENOSPC and EDQUOT count as a full disk; any other archive error becomes
            // cannotWrite with the reader's text.
            if (e.systemError() != ENOSPC && e.systemError() != EDQUOT) throw ModelError::cannotWrite(e.what());
            // A full disk is told as such, with what is free once the staging folder is gone.
            removeQuietly(staging);
            // needed is the unpack limit, not the bytes actually written; available falls back to
            // 0 when statvfs fails.
            throw ModelError::insufficientDiskSpace(maxUnpackedBytes, availableCapacity(at).value_or(0));
        } catch (const std::exception& e) {
            throw ModelError::cannotWrite(e.what());
        }
    } catch (...) {
        // Stored rather than thrown, so the digest is still awaited and judged first.
        unpackError = std::current_exception();
    }

    std::string digest;
    try {
        digest = digestTask.get();
    } catch (...) {
        // A digest failure (open, read or stop) takes precedence over any unpack error. Staging is
        // removed and the digest's own exception propagates.
        removeQuietly(staging);
        throw;
    }
    if (digest != expectedSHA256) {
        SystemLog::write("[Tarnovel] model archive hash mismatch: %s", digest.c_str());
        removeQuietly(staging);
        // On a mismatch the partial archive is deleted as well as staging.
        removeQuietly(partial);
        throw ModelError::hashMismatch();
    }
    if (unpackError) {
        // A staging folder that could not be made is the file system's error; a failed
        // unpacking removes what it left.
        try {
            // Only a ModelError gets staging removed. A filesystem error from making staging is
            // rethrown past this handler with staging as it was.
            std::rethrow_exception(unpackError);
        } catch (const ModelError&) {
            removeQuietly(staging);
            throw;
        }
    }

    struct stat st {};
    // This stat's size goes into the manifest, and installedVersion later compares the file
    // against it.
    if (::stat((staging / "model.safetensors").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        removeQuietly(staging);
        throw ModelError::cannotWrite("archive did not contain model.safetensors");
    }
    // The last point where a stop is honoured. Past it the folder move and the manifest write run
    // through.
    if (stop.stop_requested()) throw ModelError::cannotWrite("installation was stopped");

    const fs::path models = at.models(), installed = at.installedFolder();
    fs::create_directories(models);
    // Clears any folder of the same release, so the rename has nothing in its way.
    removeQuietly(installed);
    platform::AtomicFile::renameNoReplace(staging, installed);
    syncFolder(models);

    const ModelManifest manifest{std::string(ModelRelease::version), digest, static_cast<std::int64_t>(st.st_size),
                                 std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now())};
    // Written after the move. If the process ends between the two, installedVersion finds no
    // manifest and reports no install.
    platform::AtomicFile::write(installed / "manifest.json", manifest.encode());

    // Other releases and the download files are removed only once the new release's manifest
    // exists.
    removeOtherReleases(models);
    removeQuietly(partial);
    removeQuietly(at.resumeFile());
}

}  // namespace tarnovel::ModelDisk
