#pragma once

#include "platform/archive/archive_decoder.hpp"
#include "platform/archive/archive_entry.hpp"

#include <filesystem>
#include <stop_token>

namespace tarnovel::platform {

// Writes archive entries into one destination folder. Only files and directories are
// extracted; a link or any other entry type, an absolute path, a ".." component and a path
// that runs through a link are refused with ArchiveError::Kind::refused, so nothing is ever
// written outside the folder. File data is written as it is decoded and synced to disk.
class ArchiveExtractor final {
public:
    // Opens the folder. Throws ArchiveError::Kind::cannotWrite when it cannot be opened.
    explicit ArchiveExtractor(const std::filesystem::path& destination);
    ~ArchiveExtractor();
    ArchiveExtractor(const ArchiveExtractor&) = delete;
    ArchiveExtractor& operator=(const ArchiveExtractor&) = delete;

    // Copies every entry of `decoder` into the folder, checking `stop` between pieces
    // (ArchiveError::Kind::stopped). Throws ArchiveError.
    void extractAll(ArchiveDecoder& decoder, std::stop_token stop = {});

private:
    void extract(const ArchiveEntry& entry, ArchiveDecoder& decoder, const std::stop_token& stop);

    int rootFd_ = -1;
};

}  // namespace tarnovel::platform
