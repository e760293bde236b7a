#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace tarnovel {

// The je/ije repairs held in memory: token key -> the spelling written for a word with that
// key. Loaded whole, once, into one block of text and a sorted index, so that loading costs
// a read of the table and no allocation per pair.
class RepairTable final {
public:
    // Every pair of the table `repairs` (columns `key`, `target`) in `path`, opened
    // read-only; a row with a NULL column is skipped, and of two rows with one key the later
    // wins. None when the file cannot be opened or the table cannot be read.
    static std::optional<RepairTable> load(const std::filesystem::path& path);

    RepairTable() = default;

    // The target of `key` (NFC), or none.
    std::optional<std::string> find(std::string_view key) const;
    std::size_t size() const { return entries_.size(); }

private:
    // Offsets into text_.
    struct Entry {
        std::uint32_t key;
        std::uint32_t keyEnd;
        std::uint32_t target;
        std::uint32_t end;
    };
    static std::optional<RepairTable> loadPacked(sqlite3* db);
    std::string_view keyOf(const Entry& entry) const;

    std::string text_;
    std::vector<Entry> entries_;  // ordered by key, one per key
};

}  // namespace tarnovel
