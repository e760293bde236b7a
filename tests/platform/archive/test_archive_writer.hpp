#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Writes archives for test fixtures and benchmarks: raw entry streams or compressed streams
// with any algorithm byte, entries of any type, and extra fields of every subtype around the
// ones a reader acts on, so that a reader has to skip them.
namespace tarnovel::testing {

class TestArchiveWriter final {
public:
    struct Options {
        char algorithm = 0;  // 0: raw entry stream; 'z', 'x', '4', or any other byte
        std::size_t chunkSize = 1 << 20;
        const char* signature = "AA01";
        bool extraFields = true;  // add fields and a blob the reader must skip
    };
    using Fill = std::function<void(std::uint64_t offset, std::span<std::uint8_t> out)>;

    TestArchiveWriter(const std::filesystem::path& output, Options options);
    ~TestArchiveWriter();

    void directory(const std::string& path, std::uint32_t mode = 0755);
    void file(const std::string& path, std::string_view data, std::optional<std::uint32_t> mode = 0644);
    // A file of `size` bytes produced piece by piece, for archives too big to build in memory.
    void file(const std::string& path, std::uint64_t size, const Fill& fill);
    // An entry of any type (for example 'L' with a link target).
    void entry(char type, const std::string& path, std::string_view data = {}, const std::string& link = {});
    // Bytes appended to the entry stream as they are (hand-made headers).
    void raw(std::string_view bytes);
    // Ends the stream; called by the destructor if not called before.
    void finish();

private:
    void header(char type, const std::string& path, std::optional<std::uint32_t> mode, std::uint64_t dataSize,
                const std::string& link);
    void append(const std::uint8_t* data, std::size_t size);
    void flushChunk();
    void writeOut(const void* data, std::size_t size);

    std::FILE* out_;
    Options options_;
    std::vector<std::uint8_t> chunk_;
    bool finished_ = false;
};

// Whole-buffer helpers for tests.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view data);

}  // namespace tarnovel::testing
