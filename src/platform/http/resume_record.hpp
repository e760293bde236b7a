#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnovel::platform {

// What a stopped transfer needs to go on: how many bytes of the download file are good, the
// validator that must still match on the server (a strong ETag or a Last-Modified date) and
// the total size when known. Stored as a small JSON object; it never names an address or a
// path, so a record read from disk cannot send a transfer elsewhere.
struct ResumeRecord {
    static constexpr std::size_t maxEncodedSize = 4096;
    static constexpr std::size_t maxValidatorSize = 512;

    std::int64_t offset = 0;
    std::string validator;
    std::int64_t total = -1;

    // None when the record could not be read back (see decode); never throws, whatever bytes
    // the server put in the validator.
    std::optional<std::string> encode() const;
    // None for anything that is not a well-formed record (too long, not JSON, missing or
    // out-of-range fields, a validator that could not be sent as a header value).
    static std::optional<ResumeRecord> decode(std::string_view bytes);

    // A validator a record can hold: 1 to 512 bytes of printable ASCII, so that it is stored
    // and sent back in If-Range byte for byte.
    static bool storableValidator(std::string_view validator);
};

}  // namespace tarnovel::platform
