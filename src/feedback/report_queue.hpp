#pragma once

#include <QUuid>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The queue folder of reports waiting to be sent: one "<unix seconds>-<UUID>.json" file per
// report, oldest first by name.
namespace tarnovel::ReportQueue {

std::string fileName(std::int64_t unixSeconds, const QUuid& id);

// The regular files of `folder` whose names are not hidden and end in ".json" (lower case),
// sorted by name. Files being written are hidden until renamed into place, and links are
// left out so that nothing outside the folder is ever sent. None when the folder cannot be
// listed.
std::optional<std::vector<std::filesystem::path>> files(const std::filesystem::path& folder);

// Deletes the oldest files beyond `keep`; a listing or deletion failure is ignored.
void trim(const std::filesystem::path& folder, std::size_t keep);

}  // namespace tarnovel::ReportQueue
