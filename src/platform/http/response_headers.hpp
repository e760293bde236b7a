#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnovel::platform {

// The header fields of one HTTP response that a resumable download acts on, read line by line
// as the transfer hands them over. Values are kept as the bytes the server sent (trimmed); a
// value is never interpreted as text.
struct ResponseHeaders {
    std::string etag;
    std::string lastModified;
    std::string contentRange;
    std::int64_t contentLength = -1;
    bool acceptsRanges = false;

    // Takes one header line ("Name: value\r\n"); a status line ("HTTP/...") starts a new
    // response and forgets the fields of the last one. Anything else is ignored.
    void absorb(std::string_view line);

    // What a resumed request can send in If-Range: a strong ETag, else Last-Modified, when it
    // can be stored and sent again as it is; empty otherwise.
    std::string validator() const;
};

// A Content-Range value: "bytes START-END/TOTAL", "bytes START-END/*" or "bytes */TOTAL".
struct ContentRange {
    std::int64_t start = -1;  // -1 for "*"
    std::int64_t end = -1;
    std::int64_t total = -1;  // -1 when not known

    // None for anything else, for an end before its start and for numbers past 63 bits.
    static std::optional<ContentRange> parse(std::string_view value);
};

}  // namespace tarnovel::platform
