// The report document reader (queue files read back): whatever it accepts must encode again,
// and the encoded text must read back to the same report and encode to the same text.
#include "feedback/report_json.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnovel;
    const auto report = ReportJson::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!report) return 0;
    const auto encoded = ReportJson::encode(*report);
    const auto* text = std::get_if<std::string>(&encoded);
    if (text == nullptr) {
        // Only a number too large for a double reads as infinite; text was checked on reading.
        if (std::get<ReportJson::EncodeError>(encoded) != ReportJson::EncodeError::nonFiniteNumber) __builtin_trap();
        return 0;
    }
    const auto again = ReportJson::decode(*text);
    if (!again || !(*again == *report)) __builtin_trap();
    const auto reencoded = ReportJson::encode(*again);
    if (!std::holds_alternative<std::string>(reencoded) || std::get<std::string>(reencoded) != *text) __builtin_trap();
    return 0;
}
