#include "feedback/report_queue.hpp"

#include "feedback/correction_record.hpp"
#include "feedback/report_json.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tarnovel::ReportQueue {

std::string fileName(std::int64_t unixSeconds, const QUuid& id) {
    return std::to_string(unixSeconds) + "-" + uuidText(id) + ".json";
}

std::optional<std::vector<std::filesystem::path>> files(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    std::vector<std::filesystem::path> found;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) return std::nullopt;
        const std::filesystem::path& path = it->path();
        const std::string name = path.filename().string();
        if (name.empty() || name.front() == '.' || path.extension() != ".json") continue;
        std::error_code statusError;
        if (!it->is_regular_file(statusError) || it->is_symlink(statusError)) continue;
        found.push_back(path);
    }
    if (error) return std::nullopt;
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.filename().string() < b.filename().string();
    });
    return found;
}

const char* describe(Refusal refusal) {
    switch (refusal) {
        case Refusal::unreadable: return "cannot be read as a file of its own";
        case Refusal::notAReport: return "is not a report";
    }
    return "is not a report";
}

std::variant<std::string, Refusal> read(const std::filesystem::path& path, std::size_t maxBytes) {
    // Opened without following a link and without waiting on a pipe that took the file's
    // place after the listing; what was opened is then checked, not the name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return Refusal::unreadable;
    struct stat st {};
    std::string bytes;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
              static_cast<std::uint64_t>(st.st_size) <= maxBytes;
    char buffer[8192];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        ok = bytes.size() <= maxBytes;  // it may have grown since the check
    }
    ::close(fd);
    if (!ok) return Refusal::unreadable;
    if (!ReportJson::decode(bytes)) return Refusal::notAReport;
    return bytes;
}

void trim(const std::filesystem::path& folder, std::size_t keep) {
    const auto listed = files(folder);
    if (!listed || listed->size() <= keep) return;
    const std::size_t excess = listed->size() - keep;
    for (std::size_t i = 0; i < excess; ++i) {
        std::error_code ignored;
        std::filesystem::remove((*listed)[i], ignored);
    }
}

}  // namespace tarnovel::ReportQueue
