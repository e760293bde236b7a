#pragma once

#include "platform/archive/archive_entry.hpp"
#include "platform/archive/byte_source.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnovel::platform {

// Reads entries from an entry stream: each entry is "AA01" or "YAA1", a little-endian u16
// header size (the whole header), fields of a 3-letter key and a subtype, and then the blobs
// that the header's blob fields announce, in the order of those fields.
class ArchiveDecoder final {
public:
    // Reads the first entry's signature. Throws ArchiveError::Kind::cannotDecode when the
    // stream does not begin with an entry header (an empty stream is an empty archive).
    explicit ArchiveDecoder(ByteSource& entries);

    // The next entry, skipping whatever is left of the previous one; none at the end.
    // Throws ArchiveError (corrupt, truncated).
    std::optional<ArchiveEntry> next();

    // Reads the current entry's data blob in pieces; returns 0 once it is all read.
    std::size_t readData(std::span<std::uint8_t> buffer);
    // The same, in place where the entry stream allows it (see ByteSource::borrow).
    std::span<const std::uint8_t> borrowData(std::span<std::uint8_t> scratch);

private:
    struct Blob {
        bool isData;
        std::uint64_t size;
    };

    void parseHeader(ArchiveEntry& entry);
    void skip(std::uint64_t count);
    void skipRemainingBlobs();

    ByteSource& entries_;
    bool haveSignature_ = false;  // the first signature was read by the constructor
    bool ended_ = false;
    std::vector<std::uint8_t> header_;
    std::vector<Blob> blobs_;
    std::size_t blobIndex_ = 0;
    std::uint64_t blobLeft_ = 0;  // bytes left in blobs_[blobIndex_]
};

}  // namespace tarnovel::platform
