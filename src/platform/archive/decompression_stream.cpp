/*
 * Turns an archive file into the entry stream that ArchiveDecoder reads: either a raw entry stream
 * passed on as it is, or a "pbz" stream of chunks, each decompressed whole into raw_. The
 * constructor picks the mode from the first bytes. read and borrow then serve raw_ from rawPos_ to
 * rawLen_ and call loadChunk once it is used up. In raw mode algorithm_ stays 0, and only the four
 * signature bytes ever sit in raw_; later reads go straight to the input.
 */
#include "platform/archive/decompression_stream.hpp"

#include "platform/archive/archive_error.hpp"
#include "platform/archive/payload_codecs.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace tarnovel::platform {
namespace {

// Big-endian, unlike the entry headers: {0,0,0,0,0,0x10,0,0} gives 1048576.
std::uint64_t u64be(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

[[noreturn]] void notReadable(const char* why) {
    throw ArchiveError(ArchiveError::Kind::notReadable, std::string("not a readable archive: ") + why);
}

}  // namespace

// The head holds 4 bytes of signature, or "pbz" and an algorithm letter, followed for a compressed
// stream by an 8-byte big-endian chunk size.
DecompressionStream::DecompressionStream(ByteSource& input) : input_(input) {
    std::array<std::uint8_t, 12> head{};
    const std::size_t n = readFully(input_, std::span(head).first(4));
    if (n == 4 && (std::memcmp(head.data(), "AA01", 4) == 0 || std::memcmp(head.data(), "YAA1", 4) == 0)) {
        // A raw entry stream: hand its first bytes on unchanged.
        raw_.assign(head.begin(), head.begin() + 4);
        rawLen_ = 4;
        return;
    }
    if (n < 4 || std::memcmp(head.data(), "pbz", 3) != 0) notReadable("unknown signature");
    algorithm_ = static_cast<char>(head[3]);
    if (algorithm_ != 'z' && algorithm_ != 'x' && algorithm_ != '4') notReadable("unsupported compression");
    if (readFully(input_, std::span(head).subspan(4, 8)) != 8) notReadable("header cut short");
    // chunkSize_ bounds every chunk below, and with it the largest buffers that loadChunk grows.
    chunkSize_ = u64be(head.data() + 4);
    if (chunkSize_ == 0 || chunkSize_ > maxChunkSize) notReadable("chunk size out of range");
}

std::size_t DecompressionStream::read(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) return 0;
    // True at the start and whenever the buffered bytes are used up.
    if (rawPos_ == rawLen_) {
        rawPos_ = 0;
        rawLen_ = 0;
        if (algorithm_ == 0) return input_.read(buffer);
        if (!loadChunk()) return 0;
    }
    const std::size_t n = std::min(buffer.size(), rawLen_ - rawPos_);
    std::memcpy(buffer.data(), raw_.data() + rawPos_, n);
    rawPos_ += n;
    return n;
}

std::span<const std::uint8_t> DecompressionStream::borrow(std::size_t max, std::span<std::uint8_t> scratch) {
    if (max == 0) return {};
    if (rawPos_ == rawLen_) {
        rawPos_ = 0;
        rawLen_ = 0;
        if (algorithm_ == 0) return scratch.first(input_.read(scratch.first(std::min(max, scratch.size()))));
        if (!loadChunk()) return {};
    }
    const std::size_t n = std::min(max, rawLen_ - rawPos_);
    // The view points into raw_ and is valid only until the next read or borrow refills it.
    const std::span<const std::uint8_t> view(raw_.data() + rawPos_, n);
    rawPos_ += n;
    return view;
}

// Each chunk header holds the decompressed and stored sizes as big-endian u64; equal sizes mean
// the bytes are stored as they are. A chunk with a raw size of 0 is passed over, and false is
// returned only at the end of the input.
bool DecompressionStream::loadChunk() {
    while (!ended_) {
        std::array<std::uint8_t, 16> header{};
        const std::size_t n = readFully(input_, header);
        if (n == 0) {
            ended_ = true;
            break;
        }
        if (n != header.size()) throw ArchiveError(ArchiveError::Kind::truncated, "archive is truncated");
        const std::uint64_t rawSize = u64be(header.data()), storedSize = u64be(header.data() + 8);
        // The stored size may exceed the chunk size by half plus 64 KiB: a chunk size of 1048576
        // allows up to 1638400 stored bytes.
        if (rawSize > chunkSize_ || storedSize > chunkSize_ + chunkSize_ / 2 + 65536)
            throw ArchiveError(ArchiveError::Kind::corrupt, "corrupt archive: chunk larger than announced");
        // raw_ and stored_ only grow, so the same buffers are reused from chunk to chunk.
        if (raw_.size() < rawSize) raw_.resize(rawSize);
        const std::span<std::uint8_t> raw(raw_.data(), rawSize);
        if (storedSize == rawSize) {
            if (readFully(input_, raw) != rawSize)
                throw ArchiveError(ArchiveError::Kind::truncated, "archive is truncated");
        } else {
            if (stored_.size() < storedSize) stored_.resize(storedSize);
            const std::span<std::uint8_t> stored(stored_.data(), storedSize);
            if (readFully(input_, stored) != storedSize)
                throw ArchiveError(ArchiveError::Kind::truncated, "archive is truncated");
            // The constructor allowed only 'z', 'x' and '4', so the default case is the LZ4 one.
            switch (algorithm_) {
                case 'z': PayloadCodecs::inflateZlib(stored, raw); break;
                case 'x': PayloadCodecs::decodeXz(stored, raw); break;
                default: PayloadCodecs::decodeLz4Blocks(stored, raw); break;
            }
        }
        rawLen_ = rawSize;
        if (rawLen_ > 0) return true;
    }
    return false;
}

}  // namespace tarnovel::platform
