/*
 * Converts ModelManifest to and from JSON text. encode writes the four fields, with the install
 * time as a UTC timestamp. decode accepts only an object holding all four keys with the right JSON
 * types and a timestamp that parseTime takes. parseTime also reads the fractional seconds and
 * offsets that encode never writes.
 */
#include "models/model_manifest.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <string_view>
#include <ctime>

namespace tarnovel {
namespace {

std::string formatTime(ModelManifest::Time time) {
    // sys_seconds counts seconds since the Unix epoch, the same count a POSIX time_t holds.
    const std::time_t seconds = time.time_since_epoch().count();
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // Four digits for the year whatever it is, so that the reader takes the date back.
    char text[48];
    // %04d pads a short year: year 987 becomes "0987", which the four-digit shape check in
    // parseTime accepts.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// Digits exactly where `shape` has a 'd', and its other characters as they stand.
bool hasShape(std::string_view text, std::string_view shape) {
    // Only the prefix is checked; characters after the shape are left to the caller.
    if (text.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

// An ISO 8601 date-time: "YYYY-MM-DDTHH:MM:SS", optional fractional seconds, then "Z" or an
// offset "+HH:MM" / "-HH:MM".
std::optional<ModelManifest::Time> parseTime(const std::string& text) {
    int year, month, day, hour, minute, second, used = 0;
    // The scanner alone would also take signs and spaces ("+026", " 12").
    if (!hasShape(text, "dddd-dd-ddTdd:dd:dd")) return std::nullopt;
    // %n records how far the scan got; 19 is the length of "YYYY-MM-DDTHH:MM:SS", so parsing
    // resumes right after the seconds.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) != 6 ||
        used != 19)
        return std::nullopt;
    std::size_t pos = 19;
    // Fractional digits are skipped, not used; a lone "." without digits is rejected.
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const std::size_t digits = pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
        if (pos == digits) return std::nullopt;
    }
    long offset = 0;
    if (pos < text.size() && text[pos] == 'Z') {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int oh, om, n = 0;
        if (!hasShape(std::string_view(text).substr(pos + 1), "dd:dd")) return std::nullopt;
        if (std::sscanf(text.c_str() + pos + 1, "%2d:%2d%n", &oh, &om, &n) != 2 || n != 5) return std::nullopt;
        // Subtracted below to reach UTC: "+02:00" gives 7200, so 12:00:00+02:00 becomes 10:00:00Z.
        offset = (text[pos] == '+' ? 1 : -1) * (oh * 3600L + om * 60L);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Anything after the zone part is rejected. A day up to 31 passes in any month, and timegm
    // carries the excess into the next month. Second 60 is allowed.
    if (pos != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60)
        return std::nullopt;
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    // timegm reads the fields as UTC whatever the local time zone.
    return ModelManifest::Time(std::chrono::seconds(timegm(&utc) - offset));
}

}  // namespace

std::string ModelManifest::encode() const {
    // nlohmann's object keeps its keys sorted.
    const nlohmann::json json = {
        {"version", version}, {"sha256", sha256}, {"bytes", bytes}, {"installedAt", formatTime(installedAt)}};
    // Indented by two spaces, with a trailing newline.
    return json.dump(2) + "\n";
}

std::optional<ModelManifest> ModelManifest::decode(std::string_view text) {
    // With exceptions off, malformed text gives a discarded value that is_object rejects, so
    // decode does not throw on bad JSON.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto version = json.find("version"), sha = json.find("sha256"), bytes = json.find("bytes"),
               installed = json.find("installedAt");
    if (version == json.end() || !version->is_string() || sha == json.end() || !sha->is_string() ||
        bytes == json.end() || !bytes->is_number_integer() || installed == json.end() || !installed->is_string())
        return std::nullopt;
    const auto time = parseTime(installed->get<std::string>());
    if (!time) return std::nullopt;
    return ModelManifest{version->get<std::string>(), sha->get<std::string>(), bytes->get<std::int64_t>(), *time};
}

}  // namespace tarnovel
