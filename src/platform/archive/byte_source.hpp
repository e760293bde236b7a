#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <span>

namespace tarnovel::platform {

// A forward-only stream of bytes, read in pieces so that no stage holds a whole archive.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills up to buffer.size() bytes and returns how many; 0 only at the end of the stream.
    // Throws ArchiveError.
    virtual std::size_t read(std::span<std::uint8_t> buffer) = 0;

    // Up to `max` bytes read in place from the stream's own buffer, valid until the next call;
    // empty at the end of the stream. A stream without a buffer of its own copies through
    // `scratch`. Lets file data pass from a decoded chunk to the disk without another copy.
    virtual std::span<const std::uint8_t> borrow(std::size_t max, std::span<std::uint8_t> scratch) {
        return scratch.first(read(scratch.first(std::min(max, scratch.size()))));
    }
};

// Reads exactly buffer.size() bytes unless the stream ends first; returns the count read.
inline std::size_t readFully(ByteSource& source, std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::size_t n = source.read(buffer.subspan(done));
        if (n == 0) break;
        done += n;
    }
    return done;
}

}  // namespace tarnovel::platform
