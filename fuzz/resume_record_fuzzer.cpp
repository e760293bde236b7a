// Resume records read back from the downloads folder.
#include "platform/http/resume_record.hpp"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto record =
        tarnovel::platform::ResumeRecord::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (record) {
        // What decodes is usable: it encodes again and reads back the same.
        const auto again = tarnovel::platform::ResumeRecord::decode(record->encode());
        if (!again || again->offset != record->offset || again->validator != record->validator) std::abort();
    }
    return 0;
}
