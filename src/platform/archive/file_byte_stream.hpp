#pragma once

#include "platform/archive/byte_source.hpp"

#include <filesystem>

namespace tarnovel::platform {

// A read-only file as a byte stream. The constructor throws ArchiveError::Kind::cannotOpen.
class FileByteStream final : public ByteSource {
public:
    explicit FileByteStream(const std::filesystem::path& path);
    ~FileByteStream() override;
    FileByteStream(const FileByteStream&) = delete;
    FileByteStream& operator=(const FileByteStream&) = delete;

    std::size_t read(std::span<std::uint8_t> buffer) override;

private:
    int fd_ = -1;
};

}  // namespace tarnovel::platform
