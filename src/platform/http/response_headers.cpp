/*
 * Reads the header lines of a response one at a time and keeps the fields a resumed download
 * needs. It also picks the validator that a resume can send in If-Range and parses Content-Range
 * values. Small helpers trim, compare header names case-insensitively in ASCII, and read strict
 * decimal numbers. Each status line resets the fields, so only the headers of the last response in
 * a chain remain.
 */
#include "platform/http/response_headers.hpp"

#include "platform/http/resume_record.hpp"

#include <charconv>

namespace tarnovel::platform {
namespace {

// Strips spaces, tabs and the CR LF that ends each header line. A line made only of whitespace
// gives an empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Lowers ASCII letters only, so the result never depends on the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// A whole non-negative decimal number, or none.
std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = 0;
    // from_chars would accept a leading minus for a signed type, so signs are refused here. A
    // value past 63 bits fails as out of range, and trailing text such as "12x" fails the end
    // check.
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

void ResponseHeaders::absorb(std::string_view line) {
    // Resets on each status line, for example after a 301 or a 100 Continue, so fields from the
    // earlier response do not carry over.
    if (line.starts_with("HTTP/")) {
        *this = ResponseHeaders{};
        return;
    }
    const auto colon = line.find(':');
    // A line without a colon, such as the empty line that ends the headers, is ignored.
    if (colon == std::string_view::npos) return;
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (equalsIgnoringCase(name, "etag")) etag = value;
    else if (equalsIgnoringCase(name, "last-modified")) lastModified = value;
    else if (equalsIgnoringCase(name, "content-range")) contentRange = value;
    else if (equalsIgnoringCase(name, "accept-ranges")) acceptsRanges = equalsIgnoringCase(value, "bytes");
    else if (equalsIgnoringCase(name, "content-length")) contentLength = number(value).value_or(-1);
}

std::string ResponseHeaders::validator() const {
    // A validator that could not be stored or sent back unchanged is no validator at all: the
    // download then simply cannot be resumed.
    if (!etag.empty() && !etag.starts_with("W/") && ResumeRecord::storableValidator(etag)) return etag;
    if (ResumeRecord::storableValidator(lastModified)) return lastModified;
    return {};
}

std::optional<ContentRange> ContentRange::parse(std::string_view value) {
    // The unit is matched exactly, so "Bytes " or any other unit gives none.
    if (!value.starts_with("bytes ")) return std::nullopt;
    value = trim(value.substr(6));
    const auto slash = value.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view span = value.substr(0, slash), total = value.substr(slash + 1);
    ContentRange range;
    if (total != "*") {
        const auto n = number(total);
        if (!n) return std::nullopt;
        range.total = *n;
    }
    if (span == "*") return range.total >= 0 ? std::optional(range) : std::nullopt;
    const auto dash = span.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto start = number(span.substr(0, dash)), end = number(span.substr(dash + 1));
    // The end must fall inside the total: "bytes 100-199/1000" is accepted, while "bytes
    // 0-1000/1000" is not.
    if (!start || !end || *end < *start || (range.total >= 0 && *end >= range.total)) return std::nullopt;
    range.start = *start;
    range.end = *end;
    return range;
}

}  // namespace tarnovel::platform
