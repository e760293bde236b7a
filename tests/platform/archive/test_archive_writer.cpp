/*
 * Builds archive files byte by byte for tests: each entry is a header of tagged fields followed by
 * its data, and the whole entry stream is either written as it is or cut into compressed chunks.
 * header assembles the signature, a 2-byte length and the fields. append sends header and data
 * bytes either straight to the file or into chunk_, which flushChunk compresses and frames once it
 * reaches chunkSize. The constructor writes the stream head before any entry. finish runs once, by
 * hand or from the destructor, flushes the last partial chunk and closes the file, so no entry can
 * follow it.
 */
#include "platform/archive/test_archive_writer.hpp"

#include <lz4.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarnovel::testing {
namespace {

// Writes the low width bytes of value, least significant first: 501 with width 2 gives 0xf5 then
// 0x01. Bytes above width are dropped.
void putUint(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Every field starts with 4 bytes, the first three characters of key and a subtype byte; the
// caller appends the value bytes, if there are any.
void field(std::string& out, const char* key, char subtype) {
    out.append(key, 3);
    out.push_back(subtype);
}

// Big-endian, unlike the entry fields; used only for the stream head and for the two sizes in
// front of each chunk.
void putBE64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Appended after the header when extraFields is set. The XAT field carries its length, but the
// header length does not count it.
const std::string extraBlob = "user.tarnovel.test=skip me";

}  // namespace

// With a compressed stream the file starts with 12 bytes: the letters p, b and z, the algorithm
// byte, and the chunk size as 8 big-endian bytes. A raw stream has no head and starts with the
// first entry.
TestArchiveWriter::TestArchiveWriter(const std::filesystem::path& output, Options options)
    : out_(std::fopen(output.c_str(), "wb")), options_(options) {
    if (!out_) throw std::runtime_error("cannot create " + output.string());
    if (options_.algorithm != 0) {
        std::vector<std::uint8_t> head = {'p', 'b', 'z', static_cast<std::uint8_t>(options_.algorithm)};
        putBE64(head, options_.chunkSize);
        writeOut(head.data(), head.size());
    }
}

TestArchiveWriter::~TestArchiveWriter() {
    finish();
}

void TestArchiveWriter::directory(const std::string& path, std::uint32_t mode) {
    header('D', path, mode, 0, {});
}

void TestArchiveWriter::file(const std::string& path, std::string_view data, std::optional<std::uint32_t> mode) {
    header('F', path, mode, data.size(), {});
    append(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

// Produces the data in pieces of at most 1 MiB so memory stays flat. A 2.5 MiB file calls fill at
// offsets 0, 1 MiB and 2 MiB, the last call with a 512 KiB span. The mode is always 0644.
void TestArchiveWriter::file(const std::string& path, std::uint64_t size, const Fill& fill) {
    header('F', path, 0644, size, {});
    std::vector<std::uint8_t> piece(1 << 20);
    for (std::uint64_t offset = 0; offset < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - offset));
        fill(offset, std::span(piece).first(n));
        append(piece.data(), n);
        offset += n;
    }
}

void TestArchiveWriter::entry(char type, const std::string& path, std::string_view data, const std::string& link) {
    header(type, path, 0644, data.size(), link);
    append(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

// Goes through append, so in a compressed stream these bytes land in chunks like any others.
void TestArchiveWriter::raw(std::string_view bytes) {
    append(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void TestArchiveWriter::header(char type, const std::string& path, std::optional<std::uint32_t> mode,
                               std::uint64_t dataSize, const std::string& link) {
    std::string fields;
    field(fields, "TYP", '1');
    putUint(fields, static_cast<std::uint8_t>(type), 1);
    if (options_.extraFields) {
        field(fields, "UID", '2');
        putUint(fields, 501, 2);
        field(fields, "GID", '1');
        putUint(fields, 20, 1);
        field(fields, "MTM", 'T');
        putUint(fields, 1700000000, 8);
        putUint(fields, 123456789, 4);
        field(fields, "CTM", 'S');
        putUint(fields, 1700000000, 8);
        // A field with subtype '*' and no value bytes at all.
        field(fields, "XYZ", '*');
    }
    field(fields, "PAT", 'P');
    // Path and link lengths are 2 little-endian bytes in front of their text.
    putUint(fields, path.size(), 2);
    fields += path;
    if (!link.empty()) {
        field(fields, "LNK", 'P');
        putUint(fields, link.size(), 2);
        fields += link;
    }
    // A file given std::nullopt gets no MOD field at all.
    if (mode) {
        field(fields, "MOD", '2');
        putUint(fields, *mode, 2);
    }
    if (options_.extraFields) {
        field(fields, "FLG", '4');
        putUint(fields, 0, 4);
        field(fields, "SH2", 'H');
        fields.append(32, '\x5a');
        field(fields, "CKS", 'F');
        putUint(fields, 0xdeadbeef, 4);
        field(fields, "XAT", 'A');
        putUint(fields, extraBlob.size(), 2);
    }
    // A file always gets DAT, even when it is empty; other types get it only when they have data.
    // The size picks the width: 100 bytes use subtype A with 2 bytes, 70000 use B with 4, and 2^32
    // or more use C with 8.
    if (type == 'F' || dataSize > 0) {
        if (dataSize < 0x10000) {
            field(fields, "DAT", 'A');
            putUint(fields, dataSize, 2);
        } else if (dataSize < 0x100000000ull) {
            field(fields, "DAT", 'B');
            putUint(fields, dataSize, 4);
        } else {
            field(fields, "DAT", 'C');
            putUint(fields, dataSize, 8);
        }
    }
    std::string head(options_.signature, 4);
    // The length covers the 4-byte signature, the length itself and the fields, but neither the
    // XAT blob nor the data. With extraFields off, file "a" of 3 bytes has fields TYP 5, PAT 7,
    // MOD 6 and DAT 6 bytes, so the length is 24 + 6 = 30.
    putUint(head, fields.size() + 6, 2);
    head += fields;
    if (options_.extraFields) head += extraBlob;  // the XAT blob comes before the data blob
    append(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
}

void TestArchiveWriter::append(const std::uint8_t* data, std::size_t size) {
    if (options_.algorithm == 0) {
        writeOut(data, size);
        return;
    }
    while (size > 0) {
        // Fills the open chunk up to chunkSize and flushes it each time it is full. A large append
        // therefore spans several chunks, and a small one may leave a partial chunk for later.
        const std::size_t n = std::min(size, options_.chunkSize - chunk_.size());
        chunk_.insert(chunk_.end(), data, data + n);
        data += n;
        size -= n;
        if (chunk_.size() == options_.chunkSize) flushChunk();
    }
}

// Frames one chunk as two big-endian 64-bit sizes, raw then stored, followed by the bytes; an
// empty chunk writes nothing.
void TestArchiveWriter::flushChunk() {
    if (chunk_.empty()) return;
    std::vector<std::uint8_t> stored;
    switch (options_.algorithm) {
        case 'z': {
            uLongf size = compressBound(chunk_.size());
            stored.resize(size);
            if (compress2(stored.data(), &size, chunk_.data(), chunk_.size(), 6) != Z_OK)
                throw std::runtime_error("zlib failed");
            stored.resize(size);
            break;
        }
        case 'x': {
            stored.resize(lzma_stream_buffer_bound(chunk_.size()));
            std::size_t pos = 0;
            if (lzma_easy_buffer_encode(0, LZMA_CHECK_CRC64, nullptr, chunk_.data(), chunk_.size(), stored.data(),
                                        &pos, stored.size()) != LZMA_OK)
                throw std::runtime_error("xz failed");
            stored.resize(pos);
            break;
        }
        case '4': {
            // The chunk is split into 64 KiB blocks, each compressed on its own. A block stays
            // compressed only when it shrinks, behind bv41, its raw size and its compressed size
            // (4 little-endian bytes each). Otherwise it is copied behind bv4- and its raw size.
            // bv4$ ends the chunk.
            constexpr std::size_t block = 64 * 1024;
            for (std::size_t at = 0; at < chunk_.size(); at += block) {
                const std::size_t n = std::min(block, chunk_.size() - at);
                std::vector<char> packed(LZ4_compressBound(static_cast<int>(n)));
                const int size = LZ4_compress_default(reinterpret_cast<const char*>(chunk_.data() + at),
                                                      packed.data(), static_cast<int>(n),
                                                      static_cast<int>(packed.size()));
                std::string blockHeader;
                if (size > 0 && std::size_t(size) < n) {
                    blockHeader = "bv41";
                    putUint(blockHeader, n, 4);
                    putUint(blockHeader, static_cast<std::uint64_t>(size), 4);
                    stored.insert(stored.end(), blockHeader.begin(), blockHeader.end());
                    stored.insert(stored.end(), packed.begin(), packed.begin() + size);
                } else {
                    blockHeader = "bv4-";
                    putUint(blockHeader, n, 4);
                    stored.insert(stored.end(), blockHeader.begin(), blockHeader.end());
                    stored.insert(stored.end(), chunk_.begin() + at, chunk_.begin() + at + n);
                }
            }
            stored.insert(stored.end(), {'b', 'v', '4', '$'});
            break;
        }
        // Any other algorithm byte stores the chunk unchanged, and keepRaw then writes it as raw.
        default: stored = chunk_; break;
    }
    // When compression does not shrink the chunk, the raw bytes are written, so the two sizes are
    // equal exactly when the bytes are raw.
    const bool keepRaw = stored.size() >= chunk_.size();
    std::vector<std::uint8_t> head;
    putBE64(head, chunk_.size());
    putBE64(head, keepRaw ? chunk_.size() : stored.size());
    writeOut(head.data(), head.size());
    if (keepRaw)
        writeOut(chunk_.data(), chunk_.size());
    else
        writeOut(stored.data(), stored.size());
    chunk_.clear();
}

void TestArchiveWriter::finish() {
    // finished_ makes a second call, such as the destructor's after an explicit finish, do
    // nothing.
    if (finished_) return;
    finished_ = true;
    flushChunk();
    std::fclose(out_);
}

void TestArchiveWriter::writeOut(const void* data, std::size_t size) {
    // A zero-length write is skipped; a short write throws.
    if (size > 0 && std::fwrite(data, 1, size, out_) != size) throw std::runtime_error("cannot write archive");
}

// Reads the whole file in binary mode into one string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::filesystem::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace tarnovel::testing
