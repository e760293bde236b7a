/*
 * Tests the archive unpacking pipeline from end to end. FileByteStream reads the file,
 * DecompressionStream turns its chunked body into an entry stream, ArchiveDecoder parses entries
 * from that stream, and ArchiveExtractor writes them under a target folder. Archives come from
 * TestArchiveWriter across algorithms, signatures, chunk sizes and header layouts, or are built
 * byte by byte to reach a single stage. The failure tests check that each problem surfaces as its
 * own ArchiveError kind: unreadable streams, corrupt or truncated data, refused entries, and stop
 * requests.
 */
#include "platform/archive/archive_decoder.hpp"
#include "platform/archive/archive_error.hpp"
#include "platform/archive/archive_extractor.hpp"
#include "platform/archive/decompression_stream.hpp"
#include "platform/archive/file_byte_stream.hpp"
#include "platform/archive/test_archive_writer.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

namespace tarnovel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TestArchiveWriter;
using testing::readFile;
using testing::writeFile;

class ArchiveReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Parameterised cases are named "Test/case": keep the folder one level deep.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        // The out subfolder receives the extraction, which leaves room beside it in root_ for
        // folders such as outside.
        root_ = fs::temp_directory_path() / ("tarnovel-archive-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(root_);
        fs::create_directories(root_ / "out");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path archive() const { return root_ / "a.aar"; }
    fs::path out() const { return root_ / "out"; }

    // The whole reading pipeline, as an unpack runs it.
    void extract(const fs::path& from, const fs::path& into, std::stop_token stop = {}) {
        FileByteStream file(from);
        DecompressionStream entries(file);
        ArchiveDecoder decoder(entries);
        ArchiveExtractor extractor(into);
        extractor.extractAll(decoder, stop);
    }

    // Runs an extraction that is expected to throw, keeps the message for the checks that follow,
    // and returns the error's kind. A run that succeeds is recorded as a test failure.
    ArchiveError::Kind failureOf(const fs::path& from) {
        try {
            extract(from, out());
        } catch (const ArchiveError& e) {
            lastMessage_ = e.what();
            return e.kind();
        }
        ADD_FAILURE() << "extraction succeeded";
        return ArchiveError::Kind::stopped;
    }

    fs::path root_;
    std::string lastMessage_;
};

// Partly compressible bytes: runs of text between random bytes.
std::string sampleData(std::size_t size, unsigned seed) {
    // Each round flips a coin: it adds either a fixed text run, which compresses well, or 40
    // random bytes, which do not. The result is then cut to exactly size.
    std::mt19937 random(seed);
    std::string data;
    while (data.size() < size) {
        if (random() % 2)
            data += "tensor.weight.scales.biases ";
        else
            for (int i = 0; i < 40; ++i) data.push_back(static_cast<char>(random()));
    }
    data.resize(size);
    return data;
}

struct LayoutCase {
    const char* name;
    // The raw cases use algorithm 0 with chunk size 0; signature and extraFields choose the header
    // variant.
    char algorithm;
    const char* signature;
    std::size_t chunkSize;
    bool extraFields;
};

// Lets gtest print the case name in failure messages instead of the struct's raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ArchiveLayoutTest : public ArchiveReaderTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ArchiveLayoutTest, ExtractsFilesAndDirectoriesWithTheirContentAndModes) {
    const LayoutCase& c = GetParam();
    const std::string model = sampleData(300'000, 7), config = R"({"hidden_size": 1536})";
    {
        // The writer goes out of scope at the closing brace, which leaves the archive complete on
        // disk before extract reads it.
        TestArchiveWriter writer(archive(), {c.algorithm, c.chunkSize, c.signature, c.extraFields});
        writer.directory("");
        writer.file("model.safetensors", model);
        writer.file("config.json", config, 0600);
        writer.directory("tokenizer", 0700);
        writer.file("tokenizer/empty.txt", "");
        writer.file("./nested//deeper/leaf.bin", "leaf");  // parents created on the way
    }
    extract(archive(), out());

    EXPECT_EQ(readFile(out() / "model.safetensors"), model);
    EXPECT_EQ(readFile(out() / "config.json"), config);
    // The written name "./nested//deeper/leaf.bin" lands at this plain path, so the leading "./"
    // and the doubled slash are normalised away.
    EXPECT_EQ(readFile(out() / "nested/deeper/leaf.bin"), "leaf");
    EXPECT_TRUE(fs::is_regular_file(out() / "tokenizer/empty.txt"));
    EXPECT_EQ(fs::file_size(out() / "tokenizer/empty.txt"), 0u);
    struct stat st {};
    ASSERT_EQ(::stat((out() / "config.json").c_str(), &st), 0);
    // Masking with 0777 compares only the permission bits and leaves out the file-type bits of
    // st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((out() / "tokenizer").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The name lambda yields test names such as
// Layouts/ArchiveLayoutTest.ExtractsFilesAndDirectoriesWithTheirContentAndModes/zlib, and the
// slash in them is why SetUp replaces '/'.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ArchiveLayoutTest,
    ::testing::Values(LayoutCase{"raw", 0, "AA01", 0, true}, LayoutCase{"rawYaa1", 0, "YAA1", 0, true},
                      LayoutCase{"rawPlainHeaders", 0, "AA01", 0, false},
                      // Small chunks so that headers and data straddle chunk boundaries.
                      LayoutCase{"zlib", 'z', "AA01", 4096, true}, LayoutCase{"xz", 'x', "AA01", 50'000, true},
                      LayoutCase{"lz4", '4', "AA01", 100'000, true},
                      LayoutCase{"lz4OneChunk", '4', "YAA1", 1 << 20, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Empty options leave the writer's defaults in place. At 70 000 bytes the blob is larger than 65
// 535, the most a 16-bit size field can hold.
TEST_F(ArchiveReaderTest, DataBlobLargerThan64KiBUsesAWideSizeField) {
    const std::string big = sampleData(70'000, 3);
    {
        TestArchiveWriter writer(archive(), {});
        writer.file("big.bin", big);
    }
    extract(archive(), out());
    EXPECT_EQ(readFile(out() / "big.bin"), big);
}

struct RefusedCase {
    const char* name;
    char type;
    const char* path;
    const char* link;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedEntryTest : public ArchiveReaderTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedEntryTest, IsRefusedAndNothingLeavesTheFolder) {
    const RefusedCase& c = GetParam();
    fs::create_directories(root_ / "outside");
    {
        TestArchiveWriter writer(archive(), {'z', 4096});
        writer.file("first.txt", "kept");
        // The bad entry sits between two good ones, and only 'F' entries carry data. first.txt may
        // be written, but after.txt must never be reached, so extraction stops at the first
        // refusal.
        writer.entry(c.type, c.path, c.type == 'F' ? "escaped" : "", c.link);
        writer.file("after.txt", "never reached");
    }
    EXPECT_EQ(failureOf(archive()), ArchiveError::Kind::refused) << lastMessage_;
    EXPECT_NE(lastMessage_.find("refused"), std::string::npos) << lastMessage_;
    // Neither outside nor root_ receives the file that the escaping paths aim at.
    EXPECT_FALSE(fs::exists(root_ / "outside/escaped.txt"));
    EXPECT_FALSE(fs::exists(root_ / "escaped.txt"));
    EXPECT_FALSE(fs::exists(out() / "after.txt"));
    EXPECT_FALSE(fs::is_symlink(out() / "link"));
}

// Paths that climb out with .. or start at / are refused, as are links, pipes, hard links and a
// file with an empty name.
INSTANTIATE_TEST_SUITE_P(
    Entries, RefusedEntryTest,
    ::testing::Values(RefusedCase{"symlink", 'L', "link", "../outside"},
                      RefusedCase{"absolutePath", 'F', "/tmp/tarnovel-escaped.txt", ""},
                      RefusedCase{"dotDotAtStart", 'F', "../escaped.txt", ""},
                      RefusedCase{"dotDotInside", 'F', "a/../../outside/escaped.txt", ""},
                      RefusedCase{"dotDotDirectory", 'D', "..", ""},
                      RefusedCase{"fifo", 'P', "pipe", ""}, RefusedCase{"hardLink", 'H', "hard", "first.txt"},
                      RefusedCase{"fileWithoutName", 'F', "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveReaderTest, PathThroughALinkInTheFolderIsRefused) {
    fs::create_directories(root_ / "outside");
    fs::create_directory_symlink(root_ / "outside", out() / "via");
    fs::create_symlink(root_ / "outside/target.txt", out() / "final.txt");
    fs::create_directories(out() / "plain");
    std::ofstream(out() / "plain" / "file") << "x";
    const std::pair<const char*, const char*> cases[] = {
        {"via/escaped.txt", "the link \"via\""},
        {"final.txt", ""},
        {"plain/file/below.txt", "the file \"file\""},
    };
    // Each round rewrites the archive with one entry, and the message must name what blocked the
    // path. For final.txt the reason is empty, so only the refusal itself is checked.
    for (const auto& [path, reason] : cases) {
        {
            TestArchiveWriter writer(archive(), {});
            writer.file(path, "escaped");
        }
        EXPECT_EQ(failureOf(archive()), ArchiveError::Kind::refused) << path << ": " << lastMessage_;
        EXPECT_NE(lastMessage_.find(reason), std::string::npos) << path << ": " << lastMessage_;
    }
    // Neither link was written through in any round.
    EXPECT_TRUE(fs::is_empty(root_ / "outside"));
}

struct StageCase {
    const char* name;
    std::string bytes;  // the whole archive file
    ArchiveError::Kind kind;
};

// The stream header as built here is "pbz", one algorithm byte, then the chunk size as 8
// big-endian bytes. For example, chunkedHeader('z', 4096) ends in 00 00 00 00 00 00 10 00.
std::string chunkedHeader(char algorithm, std::uint64_t chunkSize) {
    std::string head = std::string("pbz") + algorithm;
    for (int i = 7; i >= 0; --i) head.push_back(static_cast<char>(chunkSize >> (8 * i)));
    return head;
}

std::string storedChunk(const std::string& payload) {
    // Writes the payload length twice as 8 big-endian bytes, then the payload itself, so a 6-byte
    // payload gets a 22-byte chunk.
    std::string chunk;
    for (int round = 0; round < 2; ++round)
        for (int i = 7; i >= 0; --i) chunk.push_back(static_cast<char>(std::uint64_t(payload.size()) >> (8 * i)));
    return chunk + payload;
}

void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

class StageFailureTest : public ArchiveReaderTest, public ::testing::WithParamInterface<StageCase> {};

TEST_P(StageFailureTest, FailsAtItsOwnStage) {
    // The bytes are written as they are, so each case reaches only the stage that its damage
    // allows.
    writeFile(archive(), GetParam().bytes);
    EXPECT_EQ(failureOf(archive()), GetParam().kind) << lastMessage_;
}

// Every case up to hugeChunkSize fails while the stream header or its algorithm is read.
// headerCutShort converts from const char* and so stops at the first NUL, leaving only "pbzz".
// chunksWithoutEntries gets past the stream header, but its chunk holds no valid entry, so it
// fails one stage later as cannotDecode.
INSTANTIATE_TEST_SUITE_P(
    Streams, StageFailureTest,
    ::testing::Values(
        StageCase{"emptyFile", "", ArchiveError::Kind::notReadable},
        StageCase{"plainText", "this is not an archive at all", ArchiveError::Kind::notReadable},
        StageCase{"lzfseAlgorithm", chunkedHeader('e', 1 << 20) + storedChunk("AA01xx"),
                  ArchiveError::Kind::notReadable},
        StageCase{"unknownAlgorithm", chunkedHeader('q', 1 << 20), ArchiveError::Kind::notReadable},
        StageCase{"zeroChunkSize", chunkedHeader('z', 0), ArchiveError::Kind::notReadable},
        StageCase{"hugeChunkSize", chunkedHeader('z', 1ull << 40), ArchiveError::Kind::notReadable},
        StageCase{"headerCutShort", "pbzz\0\0", ArchiveError::Kind::notReadable},
        StageCase{"chunksWithoutEntries", chunkedHeader('4', 1024) + storedChunk("not an entry"),
                  ArchiveError::Kind::cannotDecode}),
    [](const auto& info) { return std::string(info.param.name); });

// The constructors themselves throw: a missing archive gives cannotOpen and a missing target
// folder gives cannotWrite.
TEST_F(ArchiveReaderTest, OpeningStagesReportTheirOwnKinds) {
    try {
        FileByteStream missing(root_ / "missing.aar");
        ADD_FAILURE();
    } catch (const ArchiveError& e) {
        EXPECT_EQ(e.kind(), ArchiveError::Kind::cannotOpen);
    }
    try {
        ArchiveExtractor nowhere(root_ / "no-such-folder");
        ADD_FAILURE();
    } catch (const ArchiveError& e) {
        EXPECT_EQ(e.kind(), ArchiveError::Kind::cannotWrite);
    }
}

TEST_F(ArchiveReaderTest, EmptyCompressedStreamIsAnEmptyArchive) {
    // A stream header with no chunks after it is an archive with zero entries, not an error.
    writeFile(archive(), chunkedHeader('z', 4096));
    extract(archive(), out());
    EXPECT_TRUE(fs::is_empty(out()));
}

// Cuts a valid archive at a point and expects the reader to notice.
TEST_F(ArchiveReaderTest, TruncatedArchivesFailAsTruncated) {
    const std::string model = sampleData(20'000, 5);
    // 0 is the uncompressed case.
    for (char algorithm : {char(0), 'z', 'x', '4'}) {
        {
            TestArchiveWriter writer(archive(), {algorithm, 8192});
            writer.file("config.json", "{}");
            writer.file("model.safetensors", model);
        }
        const std::string whole = readFile(archive());
        // A cut inside the first chunk fails when the entry stream is opened (see the stage
        // tests); these cuts lie after it.
        for (std::size_t cut : {whole.size() - 1, whole.size() - 5000, whole.size() / 2}) {
            writeFile(archive(), whole.substr(0, cut));
            // The out folder is emptied between cuts so that files written before one failure do
            // not carry into the next run.
            fs::remove_all(out());
            fs::create_directory(out());
            EXPECT_EQ(failureOf(archive()), ArchiveError::Kind::truncated)
                << "algorithm " << int(algorithm) << " cut at " << cut << ": " << lastMessage_;
            EXPECT_EQ(lastMessage_, "archive is truncated");
        }
    }
}

TEST_F(ArchiveReaderTest, CorruptStreamsFailAsCorrupt) {
    const std::string model = sampleData(20'000, 9);
    // Apart from the damaged zlib payload, each hand-built byte string breaks one rule of the
    // entry or chunk format; all of them must end as corrupt.
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
    } cases[] = {
        {"flippedZlibPayload",
         [&] {
             {
                 TestArchiveWriter writer(archive(), {'z', 4096});
                 // The extra 50 000 bytes make the input span many 4 KiB chunks, so a second chunk
                 // is sure to exist.
                 writer.file("model.safetensors", model + std::string(50'000, 'a'));
             }
             std::string bytes = readFile(archive());
             // Damage the payload of the second chunk: file header, first chunk, second header.
             std::uint64_t firstStored = 0;
             // Reads the first chunk's second length field: it starts after the 12-byte stream
             // header and the first 8-byte length, and is big-endian.
             for (int i = 0; i < 8; ++i) firstStored = firstStored << 8 | std::uint8_t(bytes[12 + 8 + i]);
             // The start of the second chunk's payload. For example, with firstStored at 1000,
             // second is 12 + 16 + 1000 + 16 = 1044.
             const std::size_t second = 12 + 16 + firstStored + 16;
             // Inverts 20 bytes starting 4 bytes into that payload.
             for (std::size_t i = second + 4; i < second + 24; ++i) bytes[i] = static_cast<char>(~bytes[i]);
             return bytes;
         }},
        {"unknownFieldSubtype", [] { return std::string("AA01\x0e\x00TYP1F", 11) + std::string("ABCQ", 4); }},
        {"headerSizeBelowMinimum", [] { return std::string("AA01\x03\x00", 6); }},
        {"textFieldPastHeader", [] { return std::string("AA01\x0c\x00PATP\xff\x00", 12); }},
        {"secondEntryBadSignature",
         [] { return std::string("AA01\x0b\x00TYP1D", 11) + std::string("XX01\x06\x00", 6); }},
        {"chunkLargerThanAnnounced",
         [] {
             // The header announces 16-byte chunks, but the second chunk carries 32 bytes.
             return chunkedHeader('z', 16) + storedChunk(std::string("AA01\x0b\x00TYP1D", 11)) +
                    storedChunk(std::string(32, 'A'));
         }},
    };
    for (const Case& c : cases) {
        writeFile(archive(), c.bytes());
        fs::remove_all(out());
        fs::create_directory(out());
        EXPECT_EQ(failureOf(archive()), ArchiveError::Kind::corrupt) << c.name << ": " << lastMessage_;
    }
}

TEST_F(ArchiveReaderTest, StopRequestEndsTheUnpack) {
    {
        TestArchiveWriter writer(archive(), {'4', 65536});
        writer.file("a.bin", sampleData(10'000, 1));
        writer.file("b.bin", sampleData(10'000, 2));
    }
    std::stop_source stop;
    // The stop is requested before extraction even begins, and the unpack must still end as
    // stopped instead of writing the two files.
    stop.request_stop();
    try {
        extract(archive(), out(), stop.get_token());
        ADD_FAILURE();
    } catch (const ArchiveError& e) {
        EXPECT_EQ(e.kind(), ArchiveError::Kind::stopped);
    }
}

}  // namespace
}  // namespace tarnovel::platform
