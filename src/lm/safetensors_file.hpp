#pragma once

#include "lm/mapped_file.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace tarnovel {

enum class TensorDType { u32, bf16, f16, f32 };

std::size_t dtypeSize(TensorDType dtype);

// One tensor of a tensor file: its type, shape and bytes inside the mapping. The bytes
// may sit at any address (writers do not pad the header), so they are read unaligned.
struct TensorView {
    TensorDType dtype = TensorDType::f32;
    std::vector<std::int64_t> shape;
    const std::byte* data = nullptr;
    std::size_t size = 0;

    std::int64_t elements() const;
};

// A memory-mapped tensor file (8-byte little-endian header length, a JSON header naming
// every tensor's type, shape and byte range, then the data). Every rule of the layout is
// checked when the file is opened, so a view never points outside the file.
class SafetensorsFile final {
public:
    static constexpr std::uint64_t maxHeaderSize = 100u * 1024u * 1024u;

    // Throws LmError(fileUnreadable) or LmError(invalidTensorFile).
    explicit SafetensorsFile(const std::filesystem::path& path);

    // Checks and indexes a file image already in memory; `bytes` must outlive the object.
    static std::map<std::string, TensorView> parse(std::span<const std::byte> bytes);

    const TensorView* find(const std::string& name) const;
    const std::map<std::string, TensorView>& tensors() const { return tensors_; }
    std::size_t fileSize() const { return file_.bytes().size(); }

private:
    MappedFile file_;
    std::map<std::string, TensorView> tensors_;
};

}  // namespace tarnovel
