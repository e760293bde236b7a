#pragma once

#include "feedback/feedback_report.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The report's JSON text: compact, keys sorted, "/" escaped, every other character other
// than the quotation mark, the reverse solidus and the control characters as plain UTF-8,
// numbers in their shortest round-trip form without a fractional part when integral.
namespace tarnovel::ReportJson {

enum class EncodeError {
    nonFiniteNumber,  // the elapsed time is NaN or infinite
    invalidText,      // a text is not valid UTF-8
};
const char* describe(EncodeError error);

std::variant<std::string, EncodeError> encode(const FeedbackReport& report);

// Every one of the twenty keys with its type, and the four keys of each trace entry; none
// for anything else.
std::optional<FeedbackReport> decode(std::string_view json);

}  // namespace tarnovel::ReportJson
