/*
 * Encodes a ResumeRecord as a compact JSON object with nlohmann::json and decodes it back,
 * refusing anything malformed. encode checks the same bounds that decode requires, so a record it
 * writes can be read back.
 */
#include "platform/http/resume_record.hpp"

#include <nlohmann/json.hpp>

namespace tarnovel::platform {

bool ResumeRecord::storableValidator(std::string_view validator) {
    // Accepts bytes 0x20 to 0x7e only, between 1 and 512 of them.
    if (validator.empty() || validator.size() > maxValidatorSize) return false;
    for (const char c : validator)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return false;
    return true;
}

std::optional<std::string> ResumeRecord::encode() const {
    // The offset must be positive, and a known total must not be below it: offset 500 with total
    // 400 gives none.
    if (offset <= 0 || !storableValidator(validator) || (total != -1 && total < offset)) return std::nullopt;
    // Printable ASCII only, so the strict encoder cannot meet bytes it would refuse.
    return nlohmann::json{{"offset", offset}, {"validator", validator}, {"total", total}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<ResumeRecord> ResumeRecord::decode(std::string_view bytes) {
    if (bytes.size() > maxEncodedSize) return std::nullopt;
    // With exceptions off, bad JSON parses to a discarded value, which fails the object check
    // below.
    const nlohmann::json json = nlohmann::json::parse(bytes, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto offset = json.find("offset"), validator = json.find("validator"), total = json.find("total");
    if (offset == json.end() || !offset->is_number_integer() || validator == json.end() ||
        !validator->is_string() || total == json.end() || !total->is_number_integer())
        return std::nullopt;
    ResumeRecord record{offset->get<std::int64_t>(), validator->get<std::string>(), total->get<std::int64_t>()};
    if (record.offset <= 0 || record.validator.empty() || record.validator.size() > maxValidatorSize)
        return std::nullopt;
    if (record.total != -1 && record.total < record.offset) return std::nullopt;
    // Refuses control bytes and DEL in the validator read back.
    for (const char c : record.validator)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    return record;
}

}  // namespace tarnovel::platform
