#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnovel::platform {

// Envelopes not yet sent, one file each in a private folder, so that they survive a failed
// transfer, a quit and a crash. Files are written atomically and named so that their order
// is the order in which they were stored; beyond `capacity` the oldest are dropped.
//
// Whatever else turns up under the queue's name pattern (a link, a FIFO, a file larger than
// any envelope we write) is never read as an envelope.
class EnvelopeQueue final {
public:
    // Far above what an event of ours encodes to (a few KiB with every breadcrumb kept).
    static constexpr std::size_t maxEnvelopeBytes = 256 * 1024;

    EnvelopeQueue(std::filesystem::path folder, std::size_t capacity);

    // Creates the folder (owner only). False when it cannot be created.
    bool prepare() const;
    // False when it cannot be written, or is larger than `maxEnvelopeBytes`.
    bool store(const std::string& eventId, const std::string& envelope);
    // Oldest first: every `*.envelope` entry that is not a folder, links and special files
    // included, so that the sender can drop them.
    std::vector<std::filesystem::path> pending() const;
    // The envelope, when `file` is a regular file (not a link) of at most `maxEnvelopeBytes`;
    // none otherwise. A link, a special file or a larger file is removed (logged); a file
    // that merely cannot be read now stays for a later round.
    static std::optional<std::string> read(const std::filesystem::path& file);
    static void remove(const std::filesystem::path& file);

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::size_t capacity_;
    unsigned sequence_ = 0;
};

}  // namespace tarnovel::platform
