/*
 * Decodes an entry stream one entry at a time: the constructor checks the first signature, next()
 * reads and parses one header into an ArchiveEntry and records its blobs, and readData or
 * borrowData then stream that entry's data blob. blobs_, blobIndex_ and blobLeft_ form the shared
 * cursor over the current entry's blobs. Both data readers discard blobs that come before the data
 * blob, and next() discards whatever is left, so each header is read from an entry boundary. Data
 * calls act on the entry last returned by next().
 */
#include "platform/archive/archive_decoder.hpp"

#include "platform/archive/archive_error.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace tarnovel::platform {
namespace {

// These helpers throw and never return, so parsing code can call them as guards and go on as if
// the check passed.
[[noreturn]] void truncated() { throw ArchiveError(ArchiveError::Kind::truncated, "archive is truncated"); }

[[noreturn]] void corrupt(const std::string& what) {
    throw ArchiveError(ArchiveError::Kind::corrupt, "corrupt archive: " + what);
}

// p must point at four readable bytes; either of the two signatures is accepted.
bool isSignature(const std::uint8_t* p) {
    return std::memcmp(p, "AA01", 4) == 0 || std::memcmp(p, "YAA1", 4) == 0;
}

// Little-endian: bytes are folded from the last to the first, so {0x34, 0x12} with width 2 gives
// 0x1234 (4660). Callers pass widths of at most 8.
std::uint64_t uintLE(const std::uint8_t* p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = width; i-- > 0;) v = v << 8 | p[i];
    return v;
}

// Size of the value that follows a field key, by subtype; -1 for a length-prefixed text,
// -2 for an unknown subtype.
int valueSize(char subtype) {
    // 'A', 'B' and 'C' are the blob fields, whose value is the blob's size in 2, 4 or 8 bytes; '1'
    // to '8' are read as integers of that width; 'P' carries its own 2-byte length.
    switch (subtype) {
        case '*': return 0;
        case '1': return 1;
        case '2': return 2;
        case '4': return 4;
        case '8': return 8;
        case 'A': return 2;
        case 'B': return 4;
        case 'C': return 8;
        case 'F': return 4;
        case 'G': return 20;
        case 'H': return 32;
        case 'I': return 48;
        case 'J': return 64;
        case 'S': return 8;
        case 'T': return 12;
        case 'P': return -1;
        default: return -2;
    }
}

}  // namespace

// An empty stream sets ended_, so next() reports no entries. A read error here is rethrown as
// cannotDecode, keeping a stream that never began apart from one that breaks later.
ArchiveDecoder::ArchiveDecoder(ByteSource& entries) : entries_(entries) {
    std::array<std::uint8_t, 4> signature{};
    std::size_t n = 0;
    try {
        n = readFully(entries_, signature);
    } catch (const ArchiveError& e) {
        throw ArchiveError(ArchiveError::Kind::cannotDecode, std::string("cannot decode archive: ") + e.what());
    }
    if (n == 0) {
        ended_ = true;
        return;
    }
    if (n != 4 || !isSignature(signature.data()))
        throw ArchiveError(ArchiveError::Kind::cannotDecode, "cannot decode archive: no entry header");
    haveSignature_ = true;
}

// The order matters: skipRemainingBlobs still needs the old blob list to know how many bytes to
// discard, and only then is the list reset for the new header.
std::optional<ArchiveEntry> ArchiveDecoder::next() {
    skipRemainingBlobs();
    blobs_.clear();
    blobIndex_ = 0;
    blobLeft_ = 0;
    if (ended_) return std::nullopt;

    std::array<std::uint8_t, 6> start{};
    std::size_t have = 0;
    if (haveSignature_) {
        // Only the signature check needed these bytes; the header size is read into the two bytes
        // after them.
        std::memcpy(start.data(), "AA01", 4);  // the constructor checked the signature
        have = 4;
        haveSignature_ = false;
    } else {
        have = readFully(entries_, std::span(start).first(4));
        // A clean end is accepted only on an entry boundary; a partial signature means the stream
        // was cut.
        if (have == 0) {
            ended_ = true;
            return std::nullopt;
        }
        if (have != 4) truncated();
        if (!isSignature(start.data())) corrupt("bad entry signature");
    }
    if (readFully(entries_, std::span(start).subspan(4, 2)) != 2) truncated();
    // The size counts the 6 bytes already read, so 6 means an entry with no fields and anything
    // smaller is rejected; for example, 40 leaves 34 bytes of fields.
    const std::size_t headerSize = uintLE(start.data() + 4, 2);
    if (headerSize < start.size()) corrupt("header size out of range");
    header_.resize(headerSize - start.size());
    if (readFully(entries_, header_) != header_.size()) truncated();

    ArchiveEntry entry;
    parseHeader(entry);
    // blobLeft_ starts at the first blob's size whether or not that blob is data; the readers
    // discard it when it is not.
    if (!blobs_.empty()) blobLeft_ = blobs_.front().size;
    return entry;
}

// Each field is a 3-byte key, a subtype byte and a value. Every length is checked against the
// bytes left before use, so a short header throws corrupt.
void ArchiveDecoder::parseHeader(ArchiveEntry& entry) {
    const std::uint8_t* p = header_.data();
    const std::size_t size = header_.size();
    std::size_t pos = 0;
    bool sawData = false;
    while (pos < size) {
        if (size - pos < 4) corrupt("field cut short");
        const std::string key(reinterpret_cast<const char*>(p + pos), 3);
        const char subtype = static_cast<char>(p[pos + 3]);
        pos += 4;
        const int fixed = valueSize(subtype);
        if (fixed == -2) corrupt(std::string("unknown field type '") + subtype + "' in " + key);
        std::size_t length = static_cast<std::size_t>(fixed);
        if (fixed == -1) {
            if (size - pos < 2) corrupt("field cut short");
            length = uintLE(p + pos, 2);
            pos += 2;
        }
        if (size - pos < length) corrupt("field cut short");
        const std::uint8_t* value = p + pos;
        pos += length;

        if (subtype == 'A' || subtype == 'B' || subtype == 'C') {
            // Only the first DAT blob is the entry's data. Every other blob field, including a
            // second DAT, is still recorded so its bytes are discarded in stream order.
            const bool isData = key == "DAT" && !sawData;
            sawData = sawData || isData;
            const std::uint64_t blobSize = uintLE(value, length);
            blobs_.push_back({isData, blobSize});
            if (isData) entry.dataSize = blobSize;
        } else if (key == "TYP" && fixed > 0 && subtype >= '1' && subtype <= '8') {
            // Only the low byte of the value is kept, which extract compares with characters such
            // as 'F'.
            entry.type = static_cast<char>(uintLE(value, length));
        } else if (key == "PAT" && subtype == 'P') {
            entry.path.assign(reinterpret_cast<const char*>(value), length);
        } else if (key == "MOD" && fixed > 0 && subtype >= '1' && subtype <= '8') {
            entry.mode = static_cast<std::uint32_t>(uintLE(value, length));
        }
    }
}

// Non-data blobs before the data blob are discarded first. When blobLeft_ is 0, the call steps
// past the data blob and returns 0, and later calls discard any blobs after it and return 0 too.
// An entry without a data blob, or an empty buffer, also gives 0.
std::size_t ArchiveDecoder::readData(std::span<std::uint8_t> buffer) {
    while (blobIndex_ < blobs_.size() && !blobs_[blobIndex_].isData) {
        skip(blobLeft_);
        ++blobIndex_;
        blobLeft_ = blobIndex_ < blobs_.size() ? blobs_[blobIndex_].size : 0;
    }
    if (blobIndex_ >= blobs_.size() || buffer.empty()) return 0;
    if (blobLeft_ == 0) {
        ++blobIndex_;
        blobLeft_ = blobIndex_ < blobs_.size() ? blobs_[blobIndex_].size : 0;
        return 0;  // the data blob is read; later blobs are skipped by next()
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), blobLeft_));
    const std::size_t n = entries_.read(buffer.first(want));
    // The stream ending inside the blob is truncation, not the end of the data.
    if (n == 0) truncated();
    blobLeft_ -= n;
    return n;
}

// Works like readData, but asks the stream for as much of the blob as it will hand over, bounded
// only by half the size_t range. This lets a whole decompressed chunk pass without a copy; the
// view lasts until the next call on the stream.
std::span<const std::uint8_t> ArchiveDecoder::borrowData(std::span<std::uint8_t> scratch) {
    while (blobIndex_ < blobs_.size() && !blobs_[blobIndex_].isData) {
        skip(blobLeft_);
        ++blobIndex_;
        blobLeft_ = blobIndex_ < blobs_.size() ? blobs_[blobIndex_].size : 0;
    }
    if (blobIndex_ >= blobs_.size() || scratch.empty()) return {};
    if (blobLeft_ == 0) {
        ++blobIndex_;
        blobLeft_ = blobIndex_ < blobs_.size() ? blobs_[blobIndex_].size : 0;
        return {};
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(std::size_t(-1) >> 1, blobLeft_));
    const auto view = entries_.borrow(want, scratch);
    if (view.empty()) truncated();
    blobLeft_ -= view.size();
    return view;
}

// Discards bytes through a 64 KiB stack buffer; a stream that ends early throws truncated.
void ArchiveDecoder::skip(std::uint64_t count) {
    std::array<std::uint8_t, 64 * 1024> scratch;
    while (count > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, scratch.size()));
        const std::size_t n = entries_.read(std::span(scratch).first(want));
        if (n == 0) truncated();
        count -= n;
    }
}

// Consumes the rest of the current blob and every later one, leaving the stream at the next
// entry's signature.
void ArchiveDecoder::skipRemainingBlobs() {
    while (blobIndex_ < blobs_.size()) {
        skip(blobLeft_);
        ++blobIndex_;
        blobLeft_ = blobIndex_ < blobs_.size() ? blobs_[blobIndex_].size : 0;
    }
}

}  // namespace tarnovel::platform
