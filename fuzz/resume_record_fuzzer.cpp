// Resume records read back from the downloads folder.
#include "platform/http/resume_record.hpp"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tarnovel::platform::ResumeRecord;
    const auto record = ResumeRecord::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (record) {
        // What decodes encodes again (unless its validator could not be stored unchanged) and
        // reads back the same; encoding never throws.
        const auto encoded = record->encode();
        if (!encoded) {
            if (ResumeRecord::storableValidator(record->validator)) std::abort();
            return 0;
        }
        const auto again = ResumeRecord::decode(*encoded);
        if (!again || again->offset != record->offset || again->validator != record->validator) std::abort();
    }
    return 0;
}
