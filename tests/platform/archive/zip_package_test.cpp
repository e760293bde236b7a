/*
 * Round-trips, dissects and damages ZIP packages made by writeZip and read by readZip, which
 * returns either the member list or a ZipError. Small helpers read and patch little-endian fields
 * in place. layoutOf walks a comment-free package's end record and central directory to find each
 * central and local header, so a damage case can hit one field by its offset. Parameterized suites
 * run one check over two Python-made fixtures and over a table of damage lambdas applied to one
 * cached base package. Other tests probe the limits, every cut and every single-byte change of a
 * fixture, and the output of an external python3 zipfile reader.
 */
#include "platform/archive/zip_package.hpp"
#include "platform/archive/zip_fixtures.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace tarnovel::platform {
namespace {

namespace fixtures = testing::zip_fixtures;

// Unwraps a successful read. On an error it records a non-fatal failure with the described error
// and returns an empty list, so the calling EXPECT still runs and reports the mismatch.
std::vector<ZipMember> membersOf(const std::variant<std::vector<ZipMember>, ZipError>& read) {
    if (const auto* error = std::get_if<ZipError>(&read)) {
        ADD_FAILURE() << "read failed: " << describe(*error);
        return {};
    }
    return std::get<std::vector<ZipMember>>(read);
}

std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// Because 37 is odd, c * 37 modulo 256 runs through all 256 byte values in each round. The 1024
// bytes therefore hold every value four times in shuffled order, NUL and high bytes included.
std::string allByteValues() {
    std::string out;
    for (int round = 0; round < 4; ++round)
        for (int c = 0; c < 256; ++c) out.push_back(char((c * 37 + round) & 0xff));
    return out;
}

// The third field is true where the Python check expects method 8 and false where it expects 0;
// the last two are DOS time and date. They cover edges: date 0x0021 with time 0 is 1980-1-1 0:0:0,
// and 0xbf7d with 0xff9f is 23:59:58 on 2107-12-31. Dates 2 and 4 have month 0, which must pass
// through unchanged. There is also one non-ASCII name, and allByteValues content once stored and
// once deflated.
std::vector<ZipMember> sampleDocument() {
    return {
        {"mimetype", "application/vnd.oasis.opendocument.text", false, 0x5a80, 0x58b1},
        {"content.xml", repeated("<text:p>Sutra idemo u skolu, cao!</text:p>", 3000), true, 0x5a81, 0x58b1},
        {"META-INF/", "", false, 0, 0x0021},
        {"empty-deflated", "", true, 0xbf7d, 0xff9f},
        {"Pictures/čćžšđ ŠĐ.bin", allByteValues(), true, 1, 2},
        {"settings.xml", allByteValues(), false, 3, 4},
    };
}

TEST(ZipPackageTest, readsBackWhatItWroteInOrderWithMethodsAndTimes) {
    const auto members = sampleDocument();
    const auto read = membersOf(readZip(writeZip(members)));
    EXPECT_EQ(read, members);
    // An empty member list must also round-trip, to an empty list and not to an error.
    EXPECT_EQ(membersOf(readZip(writeZip({}))), std::vector<ZipMember>{});
    // The last name ends the central directory: here its bytes stand where a ZIP64 locator would.
    const std::vector<ZipMember> locatorInName = {{std::string("x/PK\x06\x07", 6) + "thumbnail-16.png", "", false, 0, 0}};
    // The name is 22 bytes, and the central entry has no extra field or comment. Its last 20
    // bytes, starting with the locator signature, therefore sit right before the 22-byte end
    // record, the very size and place of a ZIP64 locator.
    EXPECT_EQ(membersOf(readZip(writeZip(locatorInName))), locatorInName);
}

// Little-endian readers, as ZIP stores its fields; get32 joins two 16-bit halves, low half first.
std::uint16_t get16(std::string_view bytes, std::size_t at) {
    return std::uint16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8);
}
std::uint32_t get32(std::string_view bytes, std::size_t at) {
    return get16(bytes, at) | std::uint32_t(get16(bytes, at + 2)) << 16;
}
// In-place little-endian writers; the caller keeps at within the string.
void set16(std::string& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = char(value & 0xff);
    bytes[at + 1] = char(value >> 8);
}
void set32(std::string& bytes, std::size_t at, std::uint32_t value) {
    set16(bytes, at, std::uint16_t(value & 0xffff));
    set16(bytes, at + 2, std::uint16_t(value >> 16));
}

// Where the records of a package without comments lie.
struct Layout {
    std::size_t end = 0;        // the end-of-central-directory record
    std::size_t directory = 0;  // the central directory
    std::vector<std::size_t> central, local;
};

// Valid only for packages without an archive comment, whose 22-byte end record is the last thing
// in the file. Each central entry is 46 bytes plus the name, extra and comment lengths found at
// offsets 28, 30 and 32. The walk stops on reaching the end record.
Layout layoutOf(std::string_view zip) {
    Layout layout;
    layout.end = zip.size() - 22;
    // Offset 16 of the end record holds the start of the central directory.
    layout.directory = get32(zip, layout.end + 16);
    for (std::size_t at = layout.directory; at < layout.end;
         at += 46 + get16(zip, at + 28) + get16(zip, at + 30) + get16(zip, at + 32)) {
        layout.central.push_back(at);
        // Offset 42 of a central entry holds the start of its local header.
        layout.local.push_back(get32(zip, at + 42));
    }
    return layout;
}

// An office document opens only when mimetype comes first, stored, with no extra field, so
// that its text sits at a fixed place.
TEST(ZipPackageTest, writesMimetypeFirstAndBareAndMarksOnlyNonAsciiNamesUtf8) {
    // A local header is 30 bytes, so the 8-byte name mimetype and its 39-byte text follow at
    // offset 30. The method at offset 8 and the extra length at offset 28 must both be zero.
    const std::string zip = writeZip(sampleDocument());
    EXPECT_EQ(zip.substr(0, 4), "PK\x03\x04");
    EXPECT_EQ(get16(zip, 8), 0);   // stored
    EXPECT_EQ(get16(zip, 28), 0);  // no extra field
    EXPECT_EQ(zip.substr(30, 8 + 39), "mimetypeapplication/vnd.oasis.opendocument.text");

    const Layout layout = layoutOf(zip);
    ASSERT_EQ(layout.central.size(), 6u);
    for (std::size_t i = 0; i < layout.central.size(); ++i) {
        // Only member 4 has a non-ASCII name, so only it carries bit 11 (0x800), in both its local
        // and central headers. Bit 3 (0x8), which announces a data descriptor, must be clear for
        // all six members.
        const bool utf8 = i == 4;
        EXPECT_EQ((get16(zip, layout.local[i] + 6) & 0x800) != 0, utf8) << i;
        EXPECT_EQ((get16(zip, layout.central[i] + 8) & 0x800) != 0, utf8) << i;
        EXPECT_EQ(get16(zip, layout.local[i] + 6) & 0x8, 0) << "no data descriptor, member " << i;
    }
}

TEST(ZipPackageTest, refusesToWriteWhatNeedsZip64) {
    // Name lengths live in a 16-bit field: a 65535-byte name is the longest accepted, and one more
    // byte must throw std::length_error.
    EXPECT_THROW(writeZip({{std::string(0x10000, 'n'), "", false, 0, 0}}), std::length_error);
    EXPECT_NO_THROW(writeZip({{std::string(0xffff, 'n'), "", false, 0, 0}}));
}

// Hours go in bits 11 to 15, minutes in bits 5 to 10 and halved seconds in bits 0 to 4, so
// dosTime(10, 30, 4) is 10 << 11 | 30 << 5 | 2.
std::uint16_t dosTime(int hour, int minute, int second) { return std::uint16_t(hour << 11 | minute << 5 | second / 2); }
// Years since 1980 go in bits 9 to 15, the month in bits 5 to 8 and the day in bits 0 to 4: 44, 5
// and 17 here.
constexpr std::uint16_t may17of2024 = (2024 - 1980) << 9 | 5 << 5 | 17;

struct ForeignCase {
    const char* name;
    std::string_view bytes;
};
// Lets gtest name a case in its output instead of dumping its bytes.
void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

class ForeignPackageTest : public ::testing::TestWithParam<ForeignCase> {};

// Python's zipfile, seekable (a comment after the end record) and streaming (zero sizes and
// CRCs in the local headers, a data descriptor after each member).
TEST_P(ForeignPackageTest, readsMembersAndRewritesThemUnchanged) {
    const std::vector<ZipMember> expected = {
        {"mimetype", "application/vnd.oasis.opendocument.text", false, dosTime(10, 30, 4), may17of2024},
        {"content.xml", fixtures::content, true, dosTime(10, 30, 6), may17of2024},
        {"Pictures/šema.txt", "Šema: čćžšđ\n", false, dosTime(10, 30, 8), may17of2024},
    };
    const auto read = membersOf(readZip(GetParam().bytes));
    EXPECT_EQ(read, expected);
    // Writing what was read and reading it again must give the same members, whichever layout the
    // fixture had.
    EXPECT_EQ(membersOf(readZip(writeZip(read))), expected);
}

// A view over a static fixture array, so no copy is made.
std::string_view bytesOf(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

INSTANTIATE_TEST_SUITE_P(ZipPackageTest, ForeignPackageTest,
                         ::testing::Values(ForeignCase{"seekable", bytesOf(fixtures::seekable, sizeof fixtures::seekable)},
                                           ForeignCase{"streamed", bytesOf(fixtures::streamed, sizeof fixtures::streamed)}),
                         [](const auto& info) { return std::string(info.param.name); });

// mimetype (stored), content.xml and styles.xml (deflated), as the damage table's starting point.
const std::string& basePackage() {
    // Built once on first use and shared by every damage case; each case damages its own copy.
    static const std::string zip = writeZip({
        {"mimetype", "application/vnd.oasis.opendocument.text", false, 0, 0},
        {"content.xml", repeated("<text:p>Cao, kako si?</text:p>", 40), true, 0, 0},
        {"styles.xml", repeated("<style:style style:name=\"P1\"/>", 40), true, 0, 0},
    });
    return zip;
}

struct DamageCase {
    const char* name;
    std::function<void(std::string& zip, const Layout& at)> damage;
    ZipError expected;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedPackageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedPackageTest, givesItsError) {
    std::string zip = basePackage();
    // The layout is taken before the damage, so a case that shifts bytes must correct offsets
    // itself, as memberDataCutShort does.
    GetParam().damage(zip, layoutOf(zip));
    const auto read = readZip(zip);
    ASSERT_TRUE(std::holds_alternative<ZipError>(read)) << "read a damaged package";
    EXPECT_EQ(std::get<ZipError>(read), GetParam().expected)
        << "got: " << describe(std::get<ZipError>(read));
}

// Central-directory fields by offset within an entry.
constexpr std::size_t flagsField = 8, methodField = 10, crcField = 16, compressedField = 20, sizeField = 24,
                      localOffsetField = 42;

// Each case damages a copy of the base package and names the error readZip must give. notZip
// covers input with no end record to find. truncated covers offsets or counts pointing past the
// data: a directory 10 bytes longer than its room, four entries claimed for three, a directory or
// local header beyond the file. corrupt covers data that is present but wrong: a local offset of 2
// lands inside the first local header, then a bad central signature, changed stored text, and CRC
// and size mismatches.
const DamageCase damageCases[] = {
    {"empty", [](std::string& zip, const Layout&) { zip.clear(); }, ZipError::notZip},
    {"text", [](std::string& zip, const Layout&) { zip = "Cao, ovo nije nikakav paket nego obican tekst."; },
     ZipError::notZip},
    {"endRecordCutShort", [](std::string& zip, const Layout&) { zip.pop_back(); }, ZipError::notZip},
    {"directoryLongerThanItsRoom",
     [](std::string& zip, const Layout& at) { set32(zip, at.end + 12, get32(zip, at.end + 12) + 10); },
     ZipError::truncated},
    {"moreEntriesThanTheDirectoryHolds",
     [](std::string& zip, const Layout& at) {
         // Offsets 8 and 10 of the end record hold the entry counts on this disk and in total.
         // Both go from 3 to 4, so they agree with each other but not with the directory.
         set16(zip, at.end + 8, 4);
         set16(zip, at.end + 10, 4);
     },
     ZipError::truncated},
    {"directoryStartOutside", [](std::string& zip, const Layout& at) { set32(zip, at.end + 16, 0xfffffff0); },
     ZipError::truncated},
    {"localHeaderOutside",
     [](std::string& zip, const Layout& at) { set32(zip, at.central[1] + localOffsetField, 0x7fffffff); },
     ZipError::truncated},
    {"localHeaderOffsetIntoData",
     [](std::string& zip, const Layout& at) { set32(zip, at.central[1] + localOffsetField, 2); }, ZipError::corrupt},
    {"directoryEntrySignature", [](std::string& zip, const Layout& at) { zip[at.central[1]] = 'X'; },
     ZipError::corrupt},
    {"memberDataCutShort",  // five bytes gone from the last member, the end record adjusted
     [](std::string& zip, const Layout& at) {
         // 30 header bytes, then the 10-byte name styles.xml, then 8 bytes into the deflated data:
         // five bytes are removed there.
         zip.erase(at.local[2] + 30 + 10 + 8, 5);
         // Everything after the cut moves back 5 bytes, so the end record now starts at at.end - 5
         // and its directory offset is lowered by 5. Only the short member is left inconsistent.
         set32(zip, at.end - 5 + 16, std::uint32_t(at.directory - 5));
     },
     ZipError::truncated},
    {"storedDataChanged", [](std::string& zip, const Layout& at) { zip[at.local[0] + 30 + 8 + 3] ^= 0x20; },
     ZipError::corrupt},
    {"deflatedCrcChanged",
     [](std::string& zip, const Layout& at) { set32(zip, at.central[1] + crcField, get32(zip, at.central[1] + crcField) ^ 1); },
     ZipError::corrupt},
    {"deflateStreamDamaged",
     [](std::string& zip, const Layout& at) { zip.replace(at.local[1] + 30 + 11, 4, "\xff\xff\xff\xff"); },
     ZipError::corrupt},
    {"inflatesShorterThanDeclared",
     [](std::string& zip, const Layout& at) { set32(zip, at.central[1] + sizeField, get32(zip, at.central[1] + sizeField) + 1); },
     ZipError::corrupt},
    {"inflatesLongerThanDeclared",
     [](std::string& zip, const Layout& at) { set32(zip, at.central[1] + sizeField, get32(zip, at.central[1] + sizeField) - 1); },
     ZipError::corrupt},
    {"storedSizesDiffer",
     [](std::string& zip, const Layout& at) {
         // A stored member whose compressed size is one less than its uncompressed size.
         set32(zip, at.central[0] + compressedField, get32(zip, at.central[0] + compressedField) - 1);
     },
     ZipError::corrupt},
    {"bzip2Method", [](std::string& zip, const Layout& at) { set16(zip, at.central[1] + methodField, 12); },
     ZipError::unsupported},
    {"encryptedFlag", [](std::string& zip, const Layout& at) { set16(zip, at.central[2] + flagsField, 1); },
     ZipError::unsupported},
    {"zip64Sizes", [](std::string& zip, const Layout& at) { set32(zip, at.central[1] + sizeField, 0xffffffff); },
     ZipError::unsupported},
    {"zip64Locator",
     [](std::string& zip, const Layout& at) { zip.insert(at.end, std::string("PK\x06\x07", 4) + std::string(16, '\0')); },
     ZipError::unsupported},
    {"secondDisk", [](std::string& zip, const Layout& at) { set16(zip, at.end + 4, 1); }, ZipError::unsupported},
    {"memberOverTheLimit",
     [](std::string& zip, const Layout& at) {
         // The unsupported cases before this one use method 12, the encryption bit 0, a size of
         // 0xffffffff, a 20-byte block with the locator signature before the end record, and a
         // disk number of 1 at offset 4. Here member 1 alone declares one byte over
         // maxZipUncompressedBytes.
         set32(zip, at.central[1] + sizeField, std::uint32_t(maxZipUncompressedBytes + 1));
     },
     ZipError::tooLarge},
    {"membersTogetherOverTheLimit",
     [](std::string& zip, const Layout& at) {
         // Each member declares just over half the limit, so each is within it alone, but together
         // they pass it by at least one byte.
         set32(zip, at.central[1] + sizeField, std::uint32_t(maxZipUncompressedBytes / 2 + 1));
         set32(zip, at.central[2] + sizeField, std::uint32_t(maxZipUncompressedBytes / 2 + 1));
     },
     ZipError::tooLarge},
};

INSTANTIATE_TEST_SUITE_P(ZipPackageTest, DamagedPackageTest, ::testing::ValuesIn(damageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Any cut loses the end record; a single changed byte may leave the package readable (a
// time, a local header's copy of a field) but never with other data.
TEST(ZipPackageTest, aCutOrAChangedByteNeverGivesOtherData) {
    const std::string_view streamed = bytesOf(fixtures::streamed, sizeof fixtures::streamed);
    const auto original = membersOf(readZip(streamed));
    ASSERT_EQ(original.size(), 3u);
    // Every proper prefix, from empty to one byte short, must give notZip, because each one loses
    // at least the last byte of the end record.
    for (std::size_t size = 0; size < streamed.size(); ++size) {
        const auto read = readZip(streamed.substr(0, size));
        ASSERT_TRUE(std::holds_alternative<ZipError>(read)) << "cut at " << size;
        EXPECT_EQ(std::get<ZipError>(read), ZipError::notZip) << "cut at " << size;
    }
    for (std::size_t at = 0; at < streamed.size(); ++at) {
        std::string damaged(streamed);
        // Each byte in turn is XORed with 0x5a. The read may fail with any error, but when it
        // succeeds the member count and every member's data must equal the original.
        damaged[at] = char(damaged[at] ^ 0x5a);
        const auto read = readZip(damaged);
        if (const auto* members = std::get_if<std::vector<ZipMember>>(&read)) {
            ASSERT_EQ(members->size(), original.size()) << "byte " << at;
            for (std::size_t i = 0; i < original.size(); ++i)
                EXPECT_EQ((*members)[i].data, original[i].data) << "byte " << at << ", member " << i;
        }
    }
}

TEST(ZipPackageTest, boundsMembersAndUncompressedBytesAtTheirLimits) {
    // maxZipMembers copies of one empty stored member with the same name, so only the count
    // varies; one more member must be refused as tooLarge.
    std::vector<ZipMember> members(maxZipMembers, ZipMember{"m", "", false, 0, 0});
    EXPECT_EQ(membersOf(readZip(writeZip(members))).size(), maxZipMembers);
    members.push_back(members.back());
    EXPECT_EQ(std::get<ZipError>(readZip(writeZip(members))), ZipError::tooLarge);

    // The first member is one byte short of maxZipUncompressedBytes, and the second brings the
    // total exactly to it, which is accepted. Growing the second to two bytes passes the limit by
    // one.
    std::vector<ZipMember> big = {{"a", std::string(maxZipUncompressedBytes - 1, 'a'), true, 0, 0},
                                  {"b", "b", true, 0, 0}};
    EXPECT_EQ(membersOf(readZip(writeZip(big))).size(), 2u);
    big[1].data = "bb";
    EXPECT_EQ(std::get<ZipError>(readZip(writeZip(big))), ZipError::tooLarge);
}

// Another reader checks every member's CRC-32 and sees the names, methods and times we wrote.
TEST(ZipPackageTest, pythonZipfileAcceptsWhatItWrote) {
    // Skipped, not failed, where python3 or its zipfile module is missing.
    if (std::system("python3 -c 'import zipfile' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not available";
    namespace fs = std::filesystem;
    // The process id keeps parallel runs apart; the folder is removed once the output is read,
    // whether or not the script succeeded.
    const fs::path folder = fs::temp_directory_path() / ("tarnovel-zip-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "document.odt", std::ios::binary) << writeZip(sampleDocument());
    // testzip reports the first member whose CRC-32 fails; the script then prints each name,
    // method number and decoded date and time.
    std::ofstream(folder / "check.py") << R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        print('bad member', bad)
    for i in z.infolist():
        print(i.filename, i.compress_type, '%d-%d-%d %d:%d:%d' % i.date_time)
)";
    // Paths are single-quoted for the shell, and PYTHONIOENCODING makes the non-ASCII name print
    // as UTF-8.
    const std::string command =
        "PYTHONIOENCODING=utf-8 python3 '" + (folder / "check.py").string() + "' '" + (folder / "document.odt").string() + "'";
    std::string output;
    // If popen fails, output stays empty and the final comparison fails.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        EXPECT_EQ(::pclose(pipe), 0) << output;
    }
    fs::remove_all(folder);
    // The values come from sampleDocument: time 0x5a80 is 11:20:0 and date 0x58b1 is 2024-5-17.
    // The odd low bit of 0x5a81 adds 2 seconds. Time 1 and date 2 print as 0:0:2 on 1980-0-2, and
    // time 3 and date 4 as 0:0:6 on 1980-0-4, with month 0 kept as written.
    EXPECT_EQ(output,
              "mimetype 0 2024-5-17 11:20:0\n"
              "content.xml 8 2024-5-17 11:20:2\n"
              "META-INF/ 0 1980-1-1 0:0:0\n"
              "empty-deflated 8 2107-12-31 23:59:58\n"
              "Pictures/čćžšđ ŠĐ.bin 8 1980-0-2 0:0:2\n"
              "settings.xml 0 1980-0-4 0:0:6\n");
}

}  // namespace
}  // namespace tarnovel::platform
