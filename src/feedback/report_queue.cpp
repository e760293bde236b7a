/*
 * Names, lists, reads and trims the report files in the queue folder. fileName puts the Unix
 * seconds first, so name order is age order. files filters the folder's entries and sorts them by
 * name; trim deletes from the front of that sorted list. read accepts a file only if it is a
 * single-named regular file within the size bound whose bytes decode as a report.
 */
#include "feedback/report_queue.hpp"

#include "feedback/correction_record.hpp"
#include "feedback/report_json.hpp"

#include "platform/files/bounded_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace tarnovel::ReportQueue {

// For example, 1765717794 and a UUID give "1765717794-<uuid>.json". String order matches age order
// only while the seconds have the same number of digits.
std::string fileName(std::int64_t unixSeconds, const QUuid& id) {
    return std::to_string(unixSeconds) + "-" + uuidText(id) + ".json";
}

std::optional<std::vector<std::filesystem::path>> files(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    std::vector<std::filesystem::path> found;
    // Advances with an error code rather than an exception, so a failure partway through the
    // listing yields none instead of a partial list.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) return std::nullopt;
        const std::filesystem::path& path = it->path();
        const std::string name = path.filename().string();
        // A leading dot marks a file that is still being written, so it is skipped.
        if (name.empty() || name.front() == '.' || path.extension() != ".json") continue;
        std::error_code statusError;
        // is_regular_file follows links, so links to regular files are dropped by the separate
        // is_symlink test; if the status cannot be read, the entry is skipped.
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
    auto bytes = platform::BoundedFile::read(path, maxBytes, platform::BoundedFile::Links::refuse);
    if (!std::holds_alternative<std::string>(bytes)) return Refusal::unreadable;
    // A report is written under one name only; a second name is another file's.
    struct stat st {};
    // lstat examines the directory entry itself; a link count other than 1 means the same file
    // also has another name.
    if (::lstat(path.c_str(), &st) != 0 || st.st_nlink != 1) return Refusal::unreadable;
    // The decode only checks the bytes; the bytes as read are returned, not a re-encoding.
    if (!ReportJson::decode(std::get<std::string>(bytes))) return Refusal::notAReport;
    return std::move(std::get<std::string>(bytes));
}

void trim(const std::filesystem::path& folder, std::size_t keep) {
    const auto listed = files(folder);
    // Nothing is deleted when the listing fails or the folder holds at most keep files.
    if (!listed || listed->size() <= keep) return;
    // The listing is sorted oldest first, so the first excess entries are the oldest: 12 files
    // with keep 10 removes the first 2.
    const std::size_t excess = listed->size() - keep;
    for (std::size_t i = 0; i < excess; ++i) {
        std::error_code ignored;
        std::filesystem::remove((*listed)[i], ignored);
    }
}

}  // namespace tarnovel::ReportQueue
