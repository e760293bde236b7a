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
class EnvelopeQueue final {
public:
    EnvelopeQueue(std::filesystem::path folder, std::size_t capacity);

    // Creates the folder (owner only). False when it cannot be created.
    bool prepare() const;
    bool store(const std::string& eventId, const std::string& envelope);
    // Oldest first.
    std::vector<std::filesystem::path> pending() const;
    static std::optional<std::string> read(const std::filesystem::path& file);
    static void remove(const std::filesystem::path& file);

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::size_t capacity_;
    unsigned sequence_ = 0;
};

}  // namespace tarnovel::platform
