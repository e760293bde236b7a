/*
 * Turns an in-memory ZIP package into its members and back, without ZIP64, encryption or several
 * disks. readZip finds the end record by scanning back from the end of the bytes and checks its
 * disk and ZIP64 fields. It then reads every central-directory entry, so the total uncompressed
 * size is bounded before anything is inflated. Only after that does it read each member's data
 * through its local header, inflating it and checking its CRC-32. writeZip builds the local
 * records and the central directory in two strings at once, sharing the 26 bytes both header kinds
 * hold in common, then appends the directory and the end record. Reading reports failures as a
 * ZipError value, while writing throws.
 */
#include "platform/archive/zip_package.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

namespace tarnovel::platform {
namespace {

// Record signatures, compared against le32 of a record's first four bytes.
constexpr std::uint32_t localSignature = 0x04034b50;
constexpr std::uint32_t centralSignature = 0x02014b50;
constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064b50;
// Fixed record sizes before the variable-length name, extra field and comment. writeZip produces
// exactly these: a 4-byte signature plus the 26 shared bytes makes 30, and the central entry's 4 +
// 2 + 26 + 16 makes 46.
constexpr std::size_t localHeaderSize = 30;
constexpr std::size_t centralHeaderSize = 46;
constexpr std::size_t endRecordSize = 22;
constexpr std::size_t zip64LocatorSize = 20;
// The end record's comment length is a 16-bit field, so its signature lies at most this far before
// the last possible record position.
constexpr std::size_t maxCommentSize = 0xffff;

// Bits 0 and 6 of the general-purpose flags mark encryption, which readCentralEntry refuses. Bit
// 11 marks a name as UTF-8, and writeZip sets it for non-ASCII names.
constexpr std::uint16_t flagEncrypted = 1u << 0;
constexpr std::uint16_t flagStrongEncryption = 1u << 6;
constexpr std::uint16_t flagUtf8 = 1u << 11;
constexpr std::uint16_t methodStored = 0;
constexpr std::uint16_t methodDeflated = 8;
constexpr std::uint16_t versionNeeded = 20;  // deflate

// Callers check that the record holding the field lies inside `bytes`.
std::uint16_t le16(std::string_view bytes, std::size_t at) {
    // Each byte is cast to uint8_t before shifting, so a negative char does not sign-extend into
    // the high bits.
    return std::uint16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8);
}
std::uint32_t le32(std::string_view bytes, std::size_t at) {
    // Composes two 16-bit reads, the low half first.
    return std::uint32_t(le16(bytes, at)) | std::uint32_t(le16(bytes, at + 2)) << 16;
}

void put16(std::string& out, std::uint16_t value) {
    out.push_back(char(value & 0xff));
    out.push_back(char(value >> 8));
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, std::uint16_t(value & 0xffff));
    put16(out, std::uint16_t(value >> 16));
}

// Starting from 0 gives the plain CRC-32 of the data. crc32_z takes a z_size_t length, so the
// whole string goes in one call.
std::uint32_t crcOf(std::string_view data) {
    return std::uint32_t(
        crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<z_size_t>(data.size())));
}

// The end record: the last signature from the end whose record and comment fit in the bytes.
std::variant<std::size_t, ZipError> findEndRecord(std::string_view bytes) {
    // Fewer than 22 bytes cannot hold an end record.
    if (bytes.size() < endRecordSize) return ZipError::notZip;
    const std::size_t last = bytes.size() - endRecordSize;
    // For example, with 100 bytes, last is 78 and first is 0. With 100000 bytes, last is 99978 and
    // first is 34443, the furthest back a 65535-byte comment allows.
    const std::size_t first = last - std::min(last, maxCommentSize);
    // Walks backwards from last down to first inclusive, and the unsigned at never wraps because
    // `at-- > first` is tested before decrementing. A candidate counts only if its comment length
    // at offset 20 fits in the bytes after the record.
    for (std::size_t at = last + 1; at-- > first;) {
        if (le32(bytes, at) == endSignature && le16(bytes, at + 20) <= bytes.size() - at - endRecordSize)
            return at;
    }
    return ZipError::notZip;
}

// What the central directory says of one member.
struct CentralEntry {
    ZipMember member;  // everything but the data
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t size = 0;
    // Offset of the member's local header from the start of the package.
    std::uint32_t localOffset = 0;
};

// Parses the central entry at `at`, which must not exceed `end`, the directory's end. On success
// it moves `at` past the entry's name, extra field and comment; on any error `at` is left
// unchanged. Field offsets are: flags 8, method 10, time 12, date 14, CRC 16, sizes 20 and 24,
// name/extra/comment lengths 28 to 32, start disk 34, local offset 42.
std::variant<CentralEntry, ZipError> readCentralEntry(std::string_view bytes, std::size_t& at, std::size_t end) {
    if (end - at < centralHeaderSize) return ZipError::truncated;
    if (le32(bytes, at) != centralSignature) return ZipError::corrupt;
    const std::uint16_t flags = le16(bytes, at + 8), method = le16(bytes, at + 10);
    const std::size_t nameSize = le16(bytes, at + 28),
                      variableSize = nameSize + le16(bytes, at + 30) + le16(bytes, at + 32);
    // Neither subtraction wraps: at never exceeds end, and the check above leaves at least 46
    // bytes.
    if (end - at - centralHeaderSize < variableSize) return ZipError::truncated;
    CentralEntry entry;
    entry.crc = le32(bytes, at + 16);
    entry.compressedSize = le32(bytes, at + 20);
    entry.size = le32(bytes, at + 24);
    entry.localOffset = le32(bytes, at + 42);
    // A 32-bit field of all ones defers to a ZIP64 extra field, which is not read.
    constexpr std::uint32_t zip64Marker = 0xffffffff;
    if (flags & (flagEncrypted | flagStrongEncryption)) return ZipError::unsupported;
    if (method != methodStored && method != methodDeflated) return ZipError::unsupported;
    if (le16(bytes, at + 34) != 0) return ZipError::unsupported;  // starts on another disk
    if (entry.compressedSize == zip64Marker || entry.size == zip64Marker || entry.localOffset == zip64Marker)
        return ZipError::unsupported;
    // A stored member's data is its bytes as is, so its two sizes must agree.
    if (method == methodStored && entry.compressedSize != entry.size) return ZipError::corrupt;
    // The name is copied as stored without consulting the UTF-8 flag, and the extra field and
    // comment are skipped.
    entry.member.name = std::string(bytes.substr(at + centralHeaderSize, nameSize));
    entry.member.compressed = method == methodDeflated;
    entry.member.dosTime = le16(bytes, at + 12);
    entry.member.dosDate = le16(bytes, at + 14);
    at += centralHeaderSize + variableSize;
    return entry;
}

// Raw deflate into exactly `size` bytes; anything else is corrupt.
std::variant<std::string, ZipError> inflateRaw(std::string_view in, std::size_t size) {
    z_stream stream{};
    // Negative window bits select raw deflate with no zlib header, which is how ZIP stores it.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return ZipError::corrupt;
    std::string out(size, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&stream, Z_FINISH);  // sizes are bounded far below uInt's range
    // A stream that needs more room than `size`, or ends before filling it, fails here.
    const bool whole = rc == Z_STREAM_END && stream.total_out == size;
    // inflateEnd runs before either return, so the zlib state is freed on both paths.
    inflateEnd(&stream);
    if (!whole) return ZipError::corrupt;
    return out;
}

std::string deflateRaw(std::string_view in) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();  // with these arguments, only memory can be lacking
    std::string out(deflateBound(&stream, static_cast<uLong>(in.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);  // one call: the output holds deflateBound bytes
    // Trims the buffer to the bytes deflate actually produced.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // The state is already freed, so this throw leaves nothing allocated in zlib.
    if (rc != Z_STREAM_END) throw std::runtime_error("zlib did not finish a deflate stream");
    return out;
}

// The member's data, after its local header, checked against the central directory.
std::variant<std::string, ZipError> readData(std::string_view bytes, const CentralEntry& entry,
                                             std::size_t dataEnd) {
    // dataEnd is the directory's start, so member data must lie wholly before the central
    // directory.
    const std::size_t at = entry.localOffset;
    if (at > dataEnd || dataEnd - at < localHeaderSize) return ZipError::truncated;
    if (le32(bytes, at) != localSignature) return ZipError::corrupt;
    // The local header's own name length (offset 26) and extra length (offset 28) decide where the
    // data begins. They may differ from the central entry's lengths, which are not used here.
    const std::size_t start = at + localHeaderSize + le16(bytes, at + 26) + le16(bytes, at + 28);
    // Testing `start > dataEnd` first keeps the subtraction from wrapping.
    if (start > dataEnd || dataEnd - start < entry.compressedSize) return ZipError::truncated;
    const std::string_view stored = bytes.substr(start, entry.compressedSize);
    auto data = entry.member.compressed ? inflateRaw(stored, entry.size) : std::string(stored);
    // The CRC-32 is checked over the final bytes, whether stored or inflated, and only when no
    // error came back.
    if (auto* text = std::get_if<std::string>(&data); text && crcOf(*text) != entry.crc) return ZipError::corrupt;
    return data;
}

// Decides the UTF-8 flag; an empty name counts as ASCII.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return std::uint8_t(c) < 0x80; });
}

// A 16- or 32-bit field of a package without ZIP64.
template <typename Field>
Field narrow(std::size_t value, const char* what) {
    // A value past the field's range would need ZIP64, which writeZip does not produce.
    if (value > std::numeric_limits<Field>::max())
        throw std::length_error(std::string("ZIP package needs ZIP64: ") + what);
    return static_cast<Field>(value);
}

}  // namespace

std::variant<std::vector<ZipMember>, ZipError> readZip(std::string_view bytes) {
    const auto found = findEndRecord(bytes);
    if (const auto* error = std::get_if<ZipError>(&found)) return *error;
    const std::size_t end = std::get<std::size_t>(found);
    // End-record fields: disk numbers at 4 and 6, the entry counts on this disk and in total at 8
    // and 10, the directory size at 12 and its offset at 16.
    const std::size_t entriesHere = le16(bytes, end + 8), entries = le16(bytes, end + 10);
    const std::size_t directorySize = le32(bytes, end + 12), directoryStart = le32(bytes, end + 16);
    if (le16(bytes, end + 4) != 0 || le16(bytes, end + 6) != 0 || entriesHere != entries)
        return ZipError::unsupported;  // spans several disks
    if (entries == 0xffff || directorySize == 0xffffffff || directoryStart == 0xffffffff)
        return ZipError::unsupported;  // fields that defer to a ZIP64 record
    // Checked before the reserve calls, so a forged count cannot force a large allocation.
    if (entries > maxZipMembers) return ZipError::tooLarge;
    // The directory must end at or before the end record. Testing directoryStart first keeps end -
    // directoryStart from wrapping.
    if (directoryStart > end || end - directoryStart < directorySize) return ZipError::truncated;
    // Looked for between the directory and the end record only: a name may hold its signature.
    if (end - directoryStart - directorySize >= zip64LocatorSize &&
        le32(bytes, end - zip64LocatorSize) == zip64LocatorSignature)
        return ZipError::unsupported;

    // The whole directory first: its sizes bound what is inflated before anything is.
    std::vector<CentralEntry> directory;
    directory.reserve(entries);
    std::size_t total = 0;
    // Each entry is read where the previous one left `at`. The directory's end bounds every read,
    // so a count larger than the directory holds ends in truncated.
    for (std::size_t at = directoryStart, i = 0; i < entries; ++i) {
        auto entry = readCentralEntry(bytes, at, directoryStart + directorySize);
        if (const auto* error = std::get_if<ZipError>(&entry)) return *error;
        // Sizes are summed as they are read, so a directory claiming more than 64 MiB in total is
        // refused before any member is inflated.
        total += std::get<CentralEntry>(entry).size;
        if (total > maxZipUncompressedBytes) return ZipError::tooLarge;
        directory.push_back(std::move(std::get<CentralEntry>(entry)));
    }

    std::vector<ZipMember> members;
    members.reserve(entries);
    for (CentralEntry& entry : directory) {
        // Passing directoryStart as dataEnd keeps member data from overlapping the directory.
        auto data = readData(bytes, entry, directoryStart);
        if (const auto* error = std::get_if<ZipError>(&data)) return *error;
        entry.member.data = std::move(std::get<std::string>(data));
        // Moves the member out of its directory entry, which is not used afterwards.
        members.push_back(std::move(entry.member));
    }
    return members;
}

std::string writeZip(const std::vector<ZipMember>& members) {
    std::string out, directory;
    for (const ZipMember& member : members) {
        // Checked per member before any work, so a member of 4 GiB or more throws length_error.
        const auto size = narrow<std::uint32_t>(member.data.size(), "member size");
        // Stored members skip deflate, and `stored` then views member.data directly.
        const std::string deflated = member.compressed ? deflateRaw(member.data) : std::string();
        const std::string_view stored = member.compressed ? std::string_view(deflated) : member.data;
        // Taken before the local record is appended, so it is where that record's header starts.
        const auto offset = narrow<std::uint32_t>(out.size(), "package size");
        // The fields a local header shares with its central-directory entry, from "version needed" on.
        std::string common;
        // Twenty-six bytes in all: five 16-bit fields, three 32-bit fields, then the name and
        // extra lengths.
        put16(common, versionNeeded);
        put16(common, isAscii(member.name) ? 0 : flagUtf8);
        put16(common, member.compressed ? methodDeflated : methodStored);
        put16(common, member.dosTime);
        put16(common, member.dosDate);
        put32(common, crcOf(member.data));
        // The compressed size is the deflated length, or the raw length when the member is stored.
        put32(common, narrow<std::uint32_t>(stored.size(), "member size"));
        put32(common, size);
        put16(common, narrow<std::uint16_t>(member.name.size(), "name length"));
        put16(common, 0);  // extra field length

        // Local record: signature, shared fields, name, then the data, with no data descriptor
        // after it.
        put32(out, localSignature);
        out += common;
        out += member.name;
        out += stored;

        put32(directory, centralSignature);
        put16(directory, versionNeeded);  // made by: MS-DOS attributes (none set)
        directory += common;
        // These fields are the rest of the 46-byte central header: comment length, start disk,
        // internal and external attributes, then the local header offset.
        put16(directory, 0);  // comment length
        put16(directory, 0);  // disk number
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, offset);
        directory += member.name;
    }
    // The 16-bit count appears only in the end record, so it is checked after the loop; 65536
    // members throws.
    const auto count = narrow<std::uint16_t>(members.size(), "member count");
    // The directory starts where the last member's data ends.
    const auto directoryStart = narrow<std::uint32_t>(out.size(), "package size");
    const auto directorySize = narrow<std::uint32_t>(directory.size(), "central directory size");
    out += directory;
    // The 22-byte end record has one disk, the same count twice (this disk and the total) and no
    // comment, which is exactly what readZip's disk checks accept.
    put32(out, endSignature);
    put16(out, 0);  // this disk
    put16(out, 0);  // disk of the central directory
    put16(out, count);
    put16(out, count);
    put32(out, directorySize);
    put32(out, directoryStart);
    put16(out, 0);  // comment length
    return out;
}

}  // namespace tarnovel::platform
