#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

namespace tarnovel {

// A whole file mapped read-only into memory; the mapping lives as long as the object.
class MappedFile final {
public:
    // Throws LmError(fileUnreadable) when the file cannot be opened or mapped.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;

    std::span<const std::byte> bytes() const { return {data_, size_}; }

private:
    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace tarnovel
