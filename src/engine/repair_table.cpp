/*
 * Loads the repair pairs of a read-only SQLite file into one string plus a vector of offset
 * entries, and answers lookups by binary search. load first tries a single packed blob of
 * tab-separated lines and falls back to reading the repairs table row by row. Both paths leave
 * entries_ sorted by key with one entry per key, which find's lower_bound depends on.
 */
#include "engine/repair_table.hpp"

#include <algorithm>
#include <limits>

#include "engine/sqlite_handle.hpp"
#include "engine/unicode_text.hpp"

namespace tarnovel {

std::optional<RepairTable> RepairTable::load(const std::filesystem::path& path) {
    sqlite3* handle = nullptr;
    // SQLite usually returns a handle even when opening fails, so the handle is wrapped before rc
    // is checked and is closed on every path.
    const int rc = sqlite3_open_v2(path.c_str(), &handle, kReadOnlyOpenFlags, nullptr);
    SqliteConnection connection(handle);
    if (rc != SQLITE_OK || !connection) return std::nullopt;

    // Any failure of the packed form, including a missing table or a malformed blob, falls through
    // to the row reader.
    if (std::optional<RepairTable> packed = loadPacked(connection.get())) return packed;

    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(connection.get(), "SELECT key, target FROM repairs", -1, &raw, nullptr) != SQLITE_OK) {
        // raw may be null here; finalizing a null statement is a no-op in SQLite.
        sqlite3_finalize(raw);
        return std::nullopt;
    }
    SqliteStatement statement(raw);
    RepairTable table;
    bool ordered = true;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        // Text is fetched before its byte count, the order SQLite advises so that the count
        // describes the returned text.
        const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
        const auto keyLength = static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), 0));
        const auto* target = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 1));
        const auto targetLength = static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), 1));
        if (key == nullptr || target == nullptr) continue;
        // Offsets are 32-bit, so reading stops at the first row that would push text_ past that
        // range, keeping the rows already loaded.
        if (table.text_.size() + keyLength + targetLength > std::numeric_limits<std::uint32_t>::max()) break;
        const auto keyOffset = static_cast<std::uint32_t>(table.text_.size());
        table.text_.append(key, keyLength);
        const auto targetOffset = static_cast<std::uint32_t>(table.text_.size());
        table.text_.append(target, targetLength);
        // Key and target are appended back to back, so keyEnd equals target: key "abc" and target
        // "xyz" on an empty text_ give {0, 3, 3, 6}.
        const Entry entry{keyOffset, targetOffset, targetOffset, static_cast<std::uint32_t>(table.text_.size())};
        // A table keyed on `key` comes back in key order; only another one needs sorting.
        if (ordered && !table.entries_.empty() && table.keyOf(table.entries_.back()) >= table.keyOf(entry))
            ordered = false;
        table.entries_.push_back(entry);
    }
    if (!ordered) {
        // Stable, so that of equal keys the row read last is last and wins.
        std::stable_sort(table.entries_.begin(), table.entries_.end(),
                         [&](const Entry& a, const Entry& b) { return table.keyOf(a) < table.keyOf(b); });
        std::vector<Entry> unique;
        unique.reserve(table.entries_.size());
        for (const Entry& entry : table.entries_) {
            // Replacing instead of skipping keeps the last of equal keys: rows "a"→"x" then
            // "a"→"y" leave "a"→"y".
            if (!unique.empty() && table.keyOf(unique.back()) == table.keyOf(entry)) unique.back() = entry;
            else unique.push_back(entry);
        }
        table.entries_ = std::move(unique);
    }
    return table;
}

std::optional<RepairTable> RepairTable::loadPacked(sqlite3* db) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT pairs FROM repairs_packed", -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return std::nullopt;
    }
    SqliteStatement statement(raw);
    // No row in the packed table returns none, which sends load to the rows.
    if (sqlite3_step(statement.get()) != SQLITE_ROW) return std::nullopt;
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement.get(), 0));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), 0));
    if (bytes == nullptr || size > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

    // Lines `key<TAB>target`, keys strictly ascending; anything else is read from the rows.
    RepairTable table;
    // The blob is copied before the statement is finalized, because SQLite's blob pointer does not
    // outlive the statement.
    table.text_.assign(bytes, size);
    const std::string_view text(table.text_);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t lineEnd = text.find('\n', at);
        // Every line, the last one included, must end in '\n'; a blob without a final newline is
        // rejected as a whole.
        if (lineEnd == std::string_view::npos) return std::nullopt;
        const std::size_t tab = text.find('\t', at);
        // The tab is searched from the line start onward, so a tab past lineEnd, or none at all
        // (npos), means this line has none. "ab\tcd\n" gives the entry {0, 2, 3, 5}.
        if (tab >= lineEnd) return std::nullopt;
        const Entry entry{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(tab),
                          static_cast<std::uint32_t>(tab + 1), static_cast<std::uint32_t>(lineEnd)};
        // Keys must be strictly ascending; an equal or smaller key rejects the blob instead of
        // sorting it.
        if (!table.entries_.empty() && table.keyOf(table.entries_.back()) >= text.substr(at, tab - at))
            return std::nullopt;
        table.entries_.push_back(entry);
        at = lineEnd + 1;
    }
    return table;
}

std::string_view RepairTable::keyOf(const Entry& entry) const {
    // A view into text_, valid only while text_ is unchanged.
    return std::string_view(text_).substr(entry.key, entry.keyEnd - entry.key);
}

std::optional<std::string> RepairTable::find(std::string_view key) const {
    const auto found = std::lower_bound(entries_.begin(), entries_.end(), key,
                                        [&](const Entry& entry, std::string_view wanted) { return keyOf(entry) < wanted; });
    if (found == entries_.end() || keyOf(*found) != key) return std::nullopt;
    // Targets are stored as read and normalized to NFC on each lookup.
    return UnicodeText::nfc(std::string_view(text_).substr(found->target, found->end - found->target));
}

}  // namespace tarnovel
