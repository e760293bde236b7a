/*
 * Checks a tensor file image and indexes its tensors by name. The constructor maps the file and
 * hands its bytes to parse, putting the file name in front of any LmError's detail. parse reads
 * the header length, parses the JSON header and checks each tensor's type, shape and byte range.
 * It then requires the ranges, sorted by start, to tile the data area with no gap or overlap.
 * Views are pointed into the bytes only after every check passes, so find returns null or a view
 * that lies wholly inside the file.
 */
#include "lm/safetensors_file.hpp"

#include "lm/lm_error.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace tarnovel {

namespace {

[[noreturn]] void fail(const std::string& detail)
{
    throw LmError(LmErrorCode::invalidTensorFile, detail);
}

TensorDType parseDType(const std::string& name, const std::string& tensor)
{
    if (name == "U32") return TensorDType::u32;
    if (name == "BF16") return TensorDType::bf16;
    if (name == "F16") return TensorDType::f16;
    if (name == "F32") return TensorDType::f32;
    fail("tensor " + tensor + " has unsupported type " + name);
}

std::uint64_t checkedMultiply(std::uint64_t a, std::uint64_t b, const std::string& tensor)
{
    // Rejects a product above 2^64 - 1 instead of letting it wrap; when a is 0 the product is 0
    // and no division is done.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        fail("tensor " + tensor + " is too large");
    return a * b;
}

struct Entry {
    std::string name;
    TensorView view;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

}  // namespace

std::size_t dtypeSize(TensorDType dtype)
{
    switch (dtype) {
    case TensorDType::u32: return 4;
    case TensorDType::bf16: return 2;
    case TensorDType::f16: return 2;
    case TensorDType::f32: return 4;
    }
    return 0;
}

std::int64_t TensorView::elements() const
{
    // An empty shape (a scalar) counts as one element.
    std::int64_t count = 1;
    for (const std::int64_t dimension : shape)
        count *= dimension;
    return count;
}

SafetensorsFile::SafetensorsFile(const std::filesystem::path& path) : file_(path)
{
    try {
        tensors_ = parse(file_.bytes());
    } catch (const LmError& error) {
        throw LmError(error.code(), path.filename().string() + ": " + error.what());
    }
}

std::map<std::string, TensorView> SafetensorsFile::parse(std::span<const std::byte> bytes)
{
    if (bytes.size() < 8)
        fail("file shorter than its header length");
    std::uint64_t headerSize = 0;
    // Byte 7 is the most significant, so bytes 10 00 00 00 00 00 00 00 give a header of 16 bytes.
    for (int i = 7; i >= 0; --i)
        headerSize = (headerSize << 8) | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
    if (headerSize > maxHeaderSize)
        fail("header of " + std::to_string(headerSize) + " bytes exceeds the limit");
    // Written as a subtraction from the size, which is known to be at least 8, so that 8 plus the
    // header length is never computed and cannot overflow.
    if (headerSize > bytes.size() - 8)
        fail("header runs past the end of the file");

    const char* headerText = reinterpret_cast<const char*>(bytes.data() + 8);
    // The non-throwing form: malformed JSON yields a discarded value instead of an exception, and
    // the next check turns it into an LmError.
    nlohmann::json header = nlohmann::json::parse(headerText, headerText + headerSize, nullptr, false);
    if (header.is_discarded() || !header.is_object())
        fail("header is not a JSON object");

    const std::byte* data = bytes.data() + 8 + headerSize;
    const std::uint64_t dataSize = bytes.size() - 8 - headerSize;

    std::vector<Entry> entries;
    for (auto it = header.begin(); it != header.end(); ++it) {
        // The metadata entry names no tensor and is skipped, but it must still be an object.
        if (it.key() == "__metadata__") {
            if (!it->is_object())
                fail("metadata is not an object");
            continue;
        }
        const std::string& name = it.key();
        const nlohmann::json& description = it.value();
        if (!description.is_object() || !description.contains("dtype") || !description.contains("shape")
            || !description.contains("data_offsets"))
            fail("tensor " + name + " lacks its type, shape or offsets");
        const nlohmann::json& dtype = description["dtype"];
        const nlohmann::json& shape = description["shape"];
        const nlohmann::json& offsets = description["data_offsets"];
        if (!dtype.is_string() || !shape.is_array() || !offsets.is_array() || offsets.size() != 2)
            fail("tensor " + name + " has a malformed description");

        Entry entry;
        entry.name = name;
        entry.view.dtype = parseDType(dtype.get<std::string>(), name);
        std::uint64_t elementCount = 1;
        for (const nlohmann::json& dimension : shape) {
            if (!dimension.is_number_unsigned())
                fail("tensor " + name + " has a negative or non-integer dimension");
            const std::uint64_t value = dimension.get<std::uint64_t>();
            // Each dimension must fit an int64 to be stored in the shape; the running product is
            // checked for uint64 overflow and then for the int64 range.
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                fail("tensor " + name + " is too large");
            elementCount = checkedMultiply(elementCount, value, name);
            entry.view.shape.push_back(static_cast<std::int64_t>(value));
        }
        if (elementCount > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            fail("tensor " + name + " is too large");
        // Shape [2, 3] of BF16 needs 2 * 3 * 2 = 12 bytes, and end - begin must equal that
        // exactly.
        const std::uint64_t byteCount = checkedMultiply(elementCount, dtypeSize(entry.view.dtype), name);
        if (!offsets[0].is_number_unsigned() || !offsets[1].is_number_unsigned())
            fail("tensor " + name + " has invalid offsets");
        entry.begin = offsets[0].get<std::uint64_t>();
        entry.end = offsets[1].get<std::uint64_t>();
        // Offsets count from the start of the data area after the header, not from the start of
        // the file.
        if (entry.end < entry.begin || entry.end > dataSize)
            fail("tensor " + name + " lies outside the data");
        if (entry.end - entry.begin != byteCount)
            fail("tensor " + name + " has " + std::to_string(entry.end - entry.begin)
                 + " bytes where its shape needs " + std::to_string(byteCount));
        entries.push_back(std::move(entry));
    }

    // Sorting by start, then by end, lets one pass check the tiling: each tensor must begin where
    // the one before it ended, and the first must begin at 0.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    std::uint64_t position = 0;
    for (const Entry& entry : entries) {
        if (entry.begin != position)
            fail("tensor " + entry.name + (entry.begin < position ? " overlaps the one before it"
                                                                  : " leaves a gap before it"));
        position = entry.end;
    }
    // Bytes after the last tensor are rejected; with no tensors at all, the data area must be
    // empty.
    if (position != dataSize)
        fail("data does not end at the end of the file");

    std::map<std::string, TensorView> tensors;
    for (Entry& entry : entries) {
        // Views point into `bytes` without copying, so they are valid only while those bytes are.
        entry.view.data = data + entry.begin;
        entry.view.size = static_cast<std::size_t>(entry.end - entry.begin);
        tensors.emplace(entry.name, std::move(entry.view));
    }
    return tensors;
}

const TensorView* SafetensorsFile::find(const std::string& name) const
{
    const auto it = tensors_.find(name);
    return it == tensors_.end() ? nullptr : &it->second;
}

}  // namespace tarnovel
