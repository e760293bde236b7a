/*
 * Tests the safetensors parser on file images built in memory: an 8-byte length, the JSON header
 * text, then the tensor data. parseError runs SafetensorsFile::parse on an image. If parsing
 * throws an LmError, it checks that the error code is invalidTensorFile and returns the message;
 * if parsing succeeds, it returns an empty string. The broken-file cases match a fragment of that
 * message. The tests cover valid tensors of each supported type at unaligned offsets, a table of
 * malformed images, and images written to a temporary folder to check opening by path, lookup by
 * name and file names in errors.
 */
#include "lm/lm_error.hpp"
#include "lm/safetensors_file.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace tarnovel {
namespace {

// A file image: 8-byte length, header text, data.
std::vector<std::byte> image(const std::string& header, const std::string& data)
{
    // The length prefix, header and data sit back to back with no padding, so data offset 0 is at
    // byte 8 + header.size().
    std::vector<std::byte> bytes(8 + header.size() + data.size());
    std::uint64_t length = header.size();
    // Writes the header length least significant byte first: a 2-byte header such as {} gives 02
    // 00 00 00 00 00 00 00.
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::byte>((length >> (8 * i)) & 0xFF);
    std::memcpy(bytes.data() + 8, header.data(), header.size());
    std::memcpy(bytes.data() + 8 + header.size(), data.data(), data.size());
    return bytes;
}

// Only LmError is caught, so any other exception leaves this function and fails the test.
std::string parseError(const std::vector<std::byte>& bytes)
{
    try {
        SafetensorsFile::parse(bytes);
    } catch (const LmError& error) {
        // Every malformed case must use this one code; only the message text tells the cases
        // apart.
        EXPECT_EQ(error.code(), LmErrorCode::invalidTensorFile);
        return error.what();
    }
    return "";
}

// The five tensors fill data bytes 0 to 16 end to end: a takes 8, b 2, c 2, d 4 and e none.
TEST(SafetensorsFileTest, ReadsEveryTypeAtUnalignedOffsets)
{
    // A header without padding leaves every tensor off its natural alignment.
    std::string header =
        R"({"__metadata__":{"format":"x"},"a":{"dtype":"U32","shape":[2],"data_offsets":[0,8]},)"
        R"("b":{"dtype":"BF16","shape":[1,1],"data_offsets":[8,10]},)"
        R"("c":{"dtype":"F16","shape":[1],"data_offsets":[10,12]},)"
        R"("d":{"dtype":"F32","shape":[],"data_offsets":[12,16]},)"
        R"("e":{"dtype":"F32","shape":[0,3],"data_offsets":[16,16]}})";
    // Data starts at 8 + header.size(). If that sum is a multiple of 4, one trailing space, which
    // JSON allows, moves the data by one byte so that the U32 and F32 tensors land off a 4-byte
    // boundary.
    if ((8 + header.size()) % 4 == 0)
        header += ' ';
    std::string data(16, '\0');
    // memcpy stores the words in host byte order, and the check below reads them back the same
    // way.
    const std::uint32_t words[] = {0x01020304u, 0xA0B0C0D0u};
    std::memcpy(data.data(), words, 8);
    data[8] = '\x80';  // bf16 1.0 = 0x3F80
    data[9] = '\x3F';
    data[10] = '\x00';  // f16 2.0 = 0x4000
    data[11] = '\x40';
    const float three = 3.0f;
    std::memcpy(data.data() + 12, &three, 4);
    const auto bytes = image(header, data);
    // Guards the padding step above, so this test really reads from unaligned addresses.
    ASSERT_NE((8 + header.size()) % 4, 0u);
    const auto tensors = SafetensorsFile::parse(bytes);
    ASSERT_EQ(tensors.size(), 5u);
    const TensorView& a = tensors.at("a");
    EXPECT_EQ(a.dtype, TensorDType::u32);
    // elements() is the product of the shape, so shape [2] gives 2.
    EXPECT_EQ(a.elements(), 2);
    std::uint32_t second;
    // memcpy instead of a uint32_t pointer, because a.data is not 4-byte aligned here.
    std::memcpy(&second, a.data + 4, 4);
    EXPECT_EQ(second, 0xA0B0C0D0u);
    EXPECT_EQ(tensors.at("b").shape, (std::vector<std::int64_t>{1, 1}));
    EXPECT_EQ(tensors.at("c").dtype, TensorDType::f16);
    // Shape [] is a scalar: the empty product gives 1 element.
    EXPECT_EQ(tensors.at("d").elements(), 1);
    // Shape [0,3] holds no elements, and offsets [16,16] give it zero bytes.
    EXPECT_EQ(tensors.at("e").size, 0u);
    // The view points into the caller's buffer: b starts after the 8 length bytes, the header and
    // the 8 bytes of a.
    EXPECT_EQ(tensors.at("b").data, bytes.data() + 8 + header.size() + 8);
}

TEST(SafetensorsFileTest, BrokenFilesGiveErrors)
{
    // A valid baseline: a takes 8 bytes at [0,8] and b takes 4 bytes at [8,12], so the data must
    // be exactly 12 bytes.
    const std::string good = R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
                             R"("b":{"dtype":"F16","shape":[2],"data_offsets":[8,12]}})";
    ASSERT_EQ(parseError(image(good, std::string(12, 'x'))), "");

    struct Case {
        const char* name;
        std::vector<std::byte> bytes;
        const char* message;
    };
    std::vector<std::byte> hugeHeader = image("{}", "");
    hugeHeader[4] = std::byte{0x01};  // 2^32 + 2 bytes of header
    // Cutting this data-less image at 20 bytes leaves only part of the header.
    const std::vector<std::byte> whole = image(good, "");
    std::vector<std::byte> pastEnd = image("{}", "");
    // A low byte of 3 claims a 3-byte header, but only the 2 bytes of {} follow.
    pastEnd[0] = std::byte{0x03};
    // Each case breaks one rule. For example, 11 data bytes fall short of b's end at 12, and 13
    // bytes leave one byte after it.
    const std::vector<Case> cases = {
        {"empty file", {}, "shorter than its header length"},
        {"truncated data", image(good, std::string(11, 'x')), "lies outside the data"},
        {"truncated header", std::vector<std::byte>(whole.begin(), whole.begin() + 20), "header runs past"},
        {"header longer than the file", pastEnd, "header runs past"},
        {"huge header", hugeHeader, "exceeds the limit"},
        {"not json", image("{\"a\":", ""), "not a JSON object"},
        {"json array", image("[]", ""), "not a JSON object"},
        {"wrong dtype", image(R"({"a":{"dtype":"I64","shape":[1],"data_offsets":[0,8]}})", std::string(8, 'x')),
         "unsupported type I64"},
        {"size mismatch", image(R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", std::string(8, 'x')),
         "where its shape needs 12"},
        {"overlapping offsets",
         image(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
               R"("b":{"dtype":"F32","shape":[1],"data_offsets":[4,8]}})",
               std::string(8, 'x')),
         "overlaps"},
        {"gap between tensors",
         image(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,4]},)"
               R"("b":{"dtype":"F32","shape":[1],"data_offsets":[8,12]}})",
               std::string(12, 'x')),
         "gap"},
        {"trailing bytes", image(good, std::string(13, 'x')), "does not end at the end"},
        {"reversed offsets", image(R"({"a":{"dtype":"F32","shape":[0],"data_offsets":[4,0]}})", std::string(4, 'x')),
         "outside the data"},
        {"negative dimension",
         image(R"({"a":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", std::string(4, 'x')), "negative"},
        {"overflowing shape",
         image(R"({"a":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,4]}})",
               std::string(4, 'x')),
         "too large"},
        {"offsets not numbers",
         image(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":["0","4"]}})", std::string(4, 'x')),
         "invalid offsets"},
        {"missing shape", image(R"({"a":{"dtype":"F32","data_offsets":[0,4]}})", std::string(4, 'x')),
         "lacks its type"},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case name; the streamed message shows the text actually
        // thrown.
        SCOPED_TRACE(c.name);
        const std::string message = parseError(c.bytes);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST(SafetensorsFileTest, OpeningAFileChecksItAndNamesIt)
{
    // The process id keeps the folder distinct between concurrent runs.
    const auto folder = std::filesystem::temp_directory_path() / ("tarnovel-st-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto bytes = image(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})", "abcd");
    {
        // The inner scope closes both streams, so the files are complete on disk before they are
        // opened below.
        std::ofstream out(folder / "good.safetensors", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::ofstream cut(folder / "cut.safetensors", std::ios::binary);
        // Dropping the last byte leaves 3 data bytes against offsets [0,4].
        cut.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size() - 1));
    }
    const SafetensorsFile file(folder / "good.safetensors");
    ASSERT_NE(file.find("a"), nullptr);
    EXPECT_EQ(file.find("b"), nullptr);
    // fileSize() counts the whole image, including the prefix and the header.
    EXPECT_EQ(file.fileSize(), bytes.size());
    try {
        SafetensorsFile cut(folder / "cut.safetensors");
        ADD_FAILURE() << "opened";
    } catch (const LmError& error) {
        EXPECT_EQ(error.code(), LmErrorCode::invalidTensorFile);
        // An invalid file's message names the file, so the user can tell which file failed.
        EXPECT_NE(std::string(error.what()).find("cut.safetensors"), std::string::npos);
    }
    try {
        SafetensorsFile missing(folder / "missing.safetensors");
        ADD_FAILURE() << "opened";
    } catch (const LmError& error) {
        // A file that cannot be opened gives fileUnreadable rather than invalidTensorFile.
        EXPECT_EQ(error.code(), LmErrorCode::fileUnreadable);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tarnovel
