#pragma once

#include <QUuid>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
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

// Why a queue file is not sent.
enum class Refusal {
    unreadable,  // gone, not a regular file of its own (a link, a second name of another
                 // file), larger than `maxBytes`, or a read error
    notAReport,  // its bytes do not read as a report: cut short, not JSON, another document
};
const char* describe(Refusal refusal);

// The bytes of the queue file `path`, exactly as they lie on disk, when it is a report of ours:
// a regular file with no other name, of at most `maxBytes`, that reads as a report document.
// Nothing else in the folder is ever sent with the user's token.
std::variant<std::string, Refusal> read(const std::filesystem::path& path, std::size_t maxBytes);

// Deletes the oldest files beyond `keep`; a listing or deletion failure is ignored.
void trim(const std::filesystem::path& folder, std::size_t keep);

}  // namespace tarnovel::ReportQueue
