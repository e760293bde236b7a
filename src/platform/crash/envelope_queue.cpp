#include "platform/crash/envelope_queue.hpp"

#include "platform/files/bounded_file.hpp"
#include "platform/log/system_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace tarnovel::platform {
namespace {

constexpr const char* kExtension = ".envelope";

bool writeAtomically(const std::filesystem::path& file, const std::string& data) {
    std::filesystem::path temporary = file;
    temporary += ".partial";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), file.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

}  // namespace

EnvelopeQueue::EnvelopeQueue(std::filesystem::path folder, std::size_t capacity)
    : folder_(std::move(folder)), capacity_(std::max<std::size_t>(capacity, 1)) {}

bool EnvelopeQueue::prepare() const {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) return false;
    ::chmod(folder_.c_str(), 0700);
    // A write cut short by a crash leaves a partial file behind: it was never a stored envelope.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        if (entry.path().extension() == ".partial") remove(entry.path());
    }
    return std::filesystem::is_directory(folder_, ec);
}

bool EnvelopeQueue::store(const std::string& eventId, const std::string& envelope) {
    if (envelope.size() > maxEnvelopeBytes) return false;
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "%016lld-%04u-", static_cast<long long>(now), sequence_++ % 10000);
    // The identifier comes from our own generator, but never let it shape the path.
    std::string safeId;
    for (char c : eventId) {
        if (std::isxdigit(static_cast<unsigned char>(c)) && safeId.size() < 32) safeId += c;
    }
    const bool stored = writeAtomically(folder_ / (prefix + safeId + kExtension), envelope);
    auto files = pending();
    for (size_t i = 0; files.size() - i > capacity_; ++i) remove(files[i]);
    return stored;
}

std::vector<std::filesystem::path> EnvelopeQueue::pending() const {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        if (entry.path().extension() != kExtension) continue;
        // A folder is left alone; a link or a special file is listed, so that it is refused
        // and dropped like any file that is not an envelope.
        if (entry.symlink_status(ec).type() == std::filesystem::file_type::directory) continue;
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::optional<std::string> EnvelopeQueue::read(const std::filesystem::path& file) {
    auto result = BoundedFile::read(file, maxEnvelopeBytes, BoundedFile::Links::refuse);
    if (auto* error = std::get_if<BoundedFile::ReadError>(&result)) {
        using BoundedFile::ReadError;
        if (*error == ReadError::link || *error == ReadError::notRegular || *error == ReadError::tooLarge) {
            // Not an envelope we could have written: it would be refused again at every round.
            SystemLog::write("[Tarnovel] queued crash report %s dropped: %s", file.filename().c_str(),
                             BoundedFile::describe(*error));
            remove(file);
        }
        return std::nullopt;
    }
    return std::move(std::get<std::string>(result));
}

void EnvelopeQueue::remove(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

}  // namespace tarnovel::platform
