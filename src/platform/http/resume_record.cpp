#include "platform/http/resume_record.hpp"

#include <nlohmann/json.hpp>

namespace tarnovel::platform {

std::string ResumeRecord::encode() const {
    return nlohmann::json{{"offset", offset}, {"validator", validator}, {"total", total}}.dump();
}

std::optional<ResumeRecord> ResumeRecord::decode(std::string_view bytes) {
    if (bytes.size() > maxEncodedSize) return std::nullopt;
    const nlohmann::json json = nlohmann::json::parse(bytes, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto offset = json.find("offset"), validator = json.find("validator"), total = json.find("total");
    if (offset == json.end() || !offset->is_number_integer() || validator == json.end() ||
        !validator->is_string() || total == json.end() || !total->is_number_integer())
        return std::nullopt;
    ResumeRecord record{offset->get<std::int64_t>(), validator->get<std::string>(), total->get<std::int64_t>()};
    if (record.offset <= 0 || record.validator.empty() || record.validator.size() > 512) return std::nullopt;
    if (record.total != -1 && record.total < record.offset) return std::nullopt;
    for (const char c : record.validator)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    return record;
}

}  // namespace tarnovel::platform
