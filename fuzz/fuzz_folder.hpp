#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarnovel::fuzz {

// A scratch folder of its own per fuzzer run, removed at exit.
class FuzzFolder final {
public:
    FuzzFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnovel-fuzz-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~FuzzFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    FuzzFolder(const FuzzFolder&) = delete;
    FuzzFolder& operator=(const FuzzFolder&) = delete;

    // The one folder of this fuzzer process.
    static const FuzzFolder& shared() {
        static FuzzFolder instance;
        return instance;
    }

    const std::filesystem::path& path() const { return path_; }

    // Writes the input bytes to `name` inside the folder and returns its path.
    std::filesystem::path write(const std::string& name, const std::uint8_t* data, std::size_t size) const {
        const auto file = path_ / name;
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                       static_cast<std::streamsize>(size));
        return file;
    }

private:
    std::filesystem::path path_;
};

}  // namespace tarnovel::fuzz
