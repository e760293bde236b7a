// Tensor file headers: every view must stay inside the bytes it was parsed from.
#include "lm/lm_error.hpp"
#include "lm/safetensors_file.hpp"

#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* bytes = reinterpret_cast<const std::byte*>(data);
    try {
        const auto tensors = tarnovel::SafetensorsFile::parse(std::span(bytes, size));
        for (const auto& [name, view] : tensors) {
            if (view.size > size || view.data < bytes || view.data + view.size > bytes + size) std::abort();
            (void)view.elements();
        }
    } catch (const tarnovel::LmError&) {
    }
    return 0;
}
