#pragma once

#include "platform/archive/byte_source.hpp"

#include <cstdint>
#include <vector>

namespace tarnovel::platform {

// The entry stream inside an archive file. An archive is either a raw entry stream (it starts
// with an entry header, "AA01" or "YAA1") or a compressed stream: "pbz", one algorithm byte
// ('z' zlib, 'x' xz, '4' LZ4), a big-endian u64 chunk size, then chunks of big-endian u64 raw
// size, u64 stored size and the payload (stored as is when both sizes are equal). One chunk
// is held at a time.
class DecompressionStream final : public ByteSource {
public:
    // Largest chunk accepted; a bigger one would take more memory than an unpack should.
    static constexpr std::uint64_t maxChunkSize = 64ull << 20;

    // Reads the stream's first bytes. Throws ArchiveError::Kind::notReadable for anything but
    // a raw entry stream or a compressed stream with a known algorithm.
    explicit DecompressionStream(ByteSource& input);

    std::size_t read(std::span<std::uint8_t> buffer) override;
    std::span<const std::uint8_t> borrow(std::size_t max, std::span<std::uint8_t> scratch) override;

private:
    bool loadChunk();

    ByteSource& input_;
    char algorithm_ = 0;  // 0 for a raw stream
    std::uint64_t chunkSize_ = 0;
    // Buffers keep their size between chunks (growing is the only reallocation), so that no
    // chunk pays for clearing memory it is about to overwrite.
    std::vector<std::uint8_t> raw_;     // the current chunk's decoded bytes: [0, rawLen_)
    std::vector<std::uint8_t> stored_;  // the current chunk's payload when it is compressed
    std::size_t rawLen_ = 0;
    std::size_t rawPos_ = 0;
    bool ended_ = false;
};

}  // namespace tarnovel::platform
