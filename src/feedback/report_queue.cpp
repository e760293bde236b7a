#include "feedback/report_queue.hpp"

#include "feedback/correction_record.hpp"

#include <algorithm>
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
