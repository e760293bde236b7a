#pragma once

#include <cstdint>
#include <span>

// Decoders for the payload of one compressed chunk. Each one fills `out` exactly (its size is
// the chunk's raw size) and throws ArchiveError::Kind::corrupt when the payload does not
// decode to exactly that many bytes.
namespace tarnovel::platform::PayloadCodecs {

// zlib: a stream with its two-byte header, or a bare deflate stream.
void inflateZlib(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// xz: one or more concatenated .xz streams.
void decodeXz(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// LZ4 in block framing: "bv41" (raw size, stored size, LZ4 block), "bv4-" (raw size, bytes),
// ended by "bv4$" or by the end of the payload. A block may refer back into earlier output.
void decodeLz4Blocks(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

}  // namespace tarnovel::platform::PayloadCodecs
