/*
 * Decodes one compressed chunk's payload into an output buffer the caller has sized to the chunk's
 * raw size, using zlib, xz or an LZ4 block framing. Each decoder is independent and keeps no state
 * between calls. All of them throw ArchiveError corrupt, through one helper, whenever the input
 * does not yield exactly the output's size.
 */
#include "platform/archive/payload_codecs.hpp"

#include "platform/archive/archive_error.hpp"

#include <lz4.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace tarnovel::platform::PayloadCodecs {
namespace {

// Every decoder failure goes through here, so each one carries Kind::corrupt and the same message
// prefix.
[[noreturn]] void corrupt(const std::string& what) {
    throw ArchiveError(ArchiveError::Kind::corrupt, "corrupt archive: " + what);
}

// Reads the little-endian 32-bit sizes in LZ4 block headers.
std::uint32_t u32le(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// LZ4 match offsets are 16-bit, so a block never refers back more than 64 KiB. That much of the
// earlier output is passed as the dictionary.
constexpr std::size_t lz4Window = 64 * 1024;

}  // namespace

void inflateZlib(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    // A zlib header is CM=8 with a check value that makes the first two bytes divisible by 31.
    const bool hasHeader = in.size() >= 2 && (in[0] & 0x0f) == 8 &&
                           ((unsigned(in[0]) << 8) | in[1]) % 31 == 0;
    z_stream stream{};
    // Fifteen window bits expects the two-byte zlib header, while -15 reads a bare deflate stream.
    if (inflateInit2(&stream, hasHeader ? 15 : -15) != Z_OK) corrupt("zlib cannot start");
    // Frees the zlib state on every exit, including the throws from corrupt.
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&stream};

    std::size_t inDone = 0, outDone = 0;
    // avail_in and avail_out are uInt, so each call is given at most this many bytes. The loop
    // re-points next_in and next_out from the running totals, so longer buffers pass through in
    // slices.
    constexpr std::size_t step = std::numeric_limits<uInt>::max();
    for (;;) {
        const std::size_t inLeft = in.size() - inDone, outLeft = out.size() - outDone;
        stream.next_in = const_cast<Bytef*>(in.data() + inDone);
        stream.avail_in = static_cast<uInt>(std::min(inLeft, step));
        stream.next_out = out.data() + outDone;
        stream.avail_out = static_cast<uInt>(std::min(outLeft, step));
        const uInt inBefore = stream.avail_in, outBefore = stream.avail_out;
        const int rc = inflate(&stream, Z_NO_FLUSH);
        // Progress is measured from what inflate consumed and produced in this one call.
        inDone += inBefore - stream.avail_in;
        outDone += outBefore - stream.avail_out;
        if (rc == Z_STREAM_END) break;
        // Z_BUF_ERROR with the output already full means the stream wants more room than the
        // chunk's raw size.
        if (rc == Z_BUF_ERROR && outDone == out.size()) corrupt("zlib payload larger than its chunk");
        if (rc != Z_OK) corrupt("zlib payload does not decode");
        // If neither counter moved, repeating the call cannot make progress.
        if (inBefore == stream.avail_in && outBefore == stream.avail_out) corrupt("zlib payload is cut short");
    }
    // The stream ended before filling the chunk.
    if (outDone != out.size()) corrupt("zlib payload shorter than its chunk");
}

void decodeXz(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    // Caps the decoder's memory at 256 MiB. A stream needing more fails like any other decode
    // error.
    std::uint64_t memoryLimit = 256ull << 20;
    std::size_t inPos = 0, outPos = 0;
    const lzma_ret rc = lzma_stream_buffer_decode(&memoryLimit, LZMA_CONCATENATED, nullptr, in.data(),
                                                  &inPos, in.size(), out.data(), &outPos, out.size());
    if (rc != LZMA_OK) corrupt("xz payload does not decode");
    // Both buffers must be used up: leftover input or unfilled output counts as corrupt.
    if (outPos != out.size() || inPos != in.size()) corrupt("xz payload does not fill its chunk");
}

void decodeLz4Blocks(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    std::size_t inPos = 0, outPos = 0;
    // Blocks are read back to back. Running out of input without an end marker also ends the loop.
    while (inPos < in.size()) {
        if (in.size() - inPos < 4) corrupt("LZ4 block header cut short");
        const std::uint8_t* magic = in.data() + inPos;
        // The end marker stops decoding, and bytes after it are not read.
        if (std::memcmp(magic, "bv4$", 4) == 0) {
            inPos += 4;
            break;
        }
        if (std::memcmp(magic, "bv41", 4) == 0) {
            // A compressed block header is 12 bytes: the magic, the raw size, then the stored
            // size.
            if (in.size() - inPos < 12) corrupt("LZ4 block header cut short");
            const std::size_t rawSize = u32le(magic + 4), storedSize = u32le(magic + 8);
            inPos += 12;
            // All limits are checked before the casts to int below and before anything is written.
            if (storedSize > in.size() - inPos || rawSize > out.size() - outPos ||
                storedSize > std::size_t(std::numeric_limits<int>::max()))
                corrupt("LZ4 block sizes out of range");
            // For example, at outPos 100000 the dictionary is the 65536 bytes starting at offset
            // 34464. At outPos 1000 it is all 1000 bytes written so far, and for the first block
            // it is empty.
            const std::size_t dictSize = std::min(outPos, lz4Window);
            const int n = LZ4_decompress_safe_usingDict(
                reinterpret_cast<const char*>(in.data() + inPos), reinterpret_cast<char*>(out.data() + outPos),
                static_cast<int>(storedSize), static_cast<int>(rawSize),
                reinterpret_cast<const char*>(out.data() + outPos - dictSize), static_cast<int>(dictSize));
            // The block must decode to exactly its stated raw size.
            if (n < 0 || std::size_t(n) != rawSize) corrupt("LZ4 block does not decode");
            inPos += storedSize;
            outPos += rawSize;
        } else if (std::memcmp(magic, "bv4-", 4) == 0) {
            // An uncompressed block header is 8 bytes, the magic and the raw size, followed by
            // that many bytes copied as is.
            if (in.size() - inPos < 8) corrupt("LZ4 block header cut short");
            const std::size_t rawSize = u32le(magic + 4);
            inPos += 8;
            if (rawSize > in.size() - inPos || rawSize > out.size() - outPos) corrupt("LZ4 block sizes out of range");
            std::memcpy(out.data() + outPos, in.data() + inPos, rawSize);
            inPos += rawSize;
            outPos += rawSize;
        } else {
            corrupt("unknown LZ4 block");
        }
    }
    // Together the blocks must fill the chunk exactly.
    if (outPos != out.size()) corrupt("LZ4 payload does not fill its chunk");
}

}  // namespace tarnovel::platform::PayloadCodecs
