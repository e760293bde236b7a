// A download's response headers as a server (or any host on the way) sends them, and the resume
// record made from them: nothing throws, and what is stored reads back the same.
#include "platform/http/response_headers.hpp"
#include "platform/http/resume_record.hpp"

#include <cstdlib>
#include <string_view>

using tarnovel::platform::ContentRange;
using tarnovel::platform::ResponseHeaders;
using tarnovel::platform::ResumeRecord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    ResponseHeaders headers;
    // One header line per "\n", as the transfer hands them over (each with its line end).
    for (std::size_t start = 0; start < input.size();) {
        const std::size_t end = input.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? input.size() : end + 1;
        headers.absorb(input.substr(start, next - start));
        start = next;
    }
    if (const auto range = ContentRange::parse(headers.contentRange)) {
        if (range->start >= 0 && range->end < range->start) std::abort();
        if (range->total >= 0 && range->end >= range->total) std::abort();
    }
    const std::string validator = headers.validator();
    if (!validator.empty() && !ResumeRecord::storableValidator(validator)) std::abort();
    for (const std::int64_t offset : {std::int64_t{1}, headers.contentLength}) {
        const ResumeRecord record{offset, validator, headers.contentLength};
        const auto encoded = record.encode();
        if (!encoded) continue;
        const auto back = ResumeRecord::decode(*encoded);
        if (!back || back->offset != record.offset || back->validator != record.validator || back->total != record.total)
            std::abort();
    }
    return 0;
}
