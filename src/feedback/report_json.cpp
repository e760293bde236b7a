/*
 * Encodes a FeedbackReport as compact JSON by hand and decodes it with nlohmann::json.
 * ObjectWriter appends "key":value members to one output string and inserts the commas itself.
 * encode adds the twenty keys in the byte order of their names, so the same report always yields
 * the same bytes, and writeTrace nests an array of four-key objects through the raw hook. Encoding
 * stops at the first text that is not valid UTF-8, or at a non-finite elapsed time, and returns
 * the error instead of the document. decode requires every key to be present with its JSON type.
 */
#include "feedback/report_json.hpp"

#include "engine/unicode_text.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace tarnovel::ReportJson {
namespace {

// Writes one object with its members in the order they are added; callers add them sorted.
class ObjectWriter {
public:
    // The opening brace is written on construction; end() must be called once after the last
    // member, or the object stays open.
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    void end() { out_ += '}'; }

    // Validity is checked before the name is written, so a refused value leaves neither a key nor
    // a comma behind; the caller then abandons the whole output.
    bool text(std::string_view key, std::string_view value) {
        if (!UnicodeText::isValidUtf8(value)) return false;
        name(key);
        string(out_, value);
        return true;
    }
    void integer(std::string_view key, std::int64_t value) {
        name(key);
        out_ += std::to_string(value);
    }
    // NaN and the infinities have no JSON form, so they are refused before the key is written.
    bool number(std::string_view key, double value) {
        if (!std::isfinite(value)) return false;
        name(key);
        char buffer[32];
        // Shortest text that reads back as the same double; an integral value has no ".0".
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out_.append(buffer, result.ptr);
        return true;
    }
    void boolean(std::string_view key, bool value) {
        name(key);
        out_ += value ? "true" : "false";
    }
    // Writes the key and colon, then hands back the buffer so a nested value can be appended
    // straight after them; the caller must write exactly one JSON value there before the next
    // member.
    std::string& raw(std::string_view key) {
        name(key);
        return out_;
    }

    // Static, so that keys, values and the trace's nested objects all share one escaper.
    static void string(std::string& out, std::string_view value) {
        static constexpr char hex[] = "0123456789abcdef";
        out += '"';
        for (const char c : value) {
            const auto byte = static_cast<unsigned char>(c);
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                // Writing "/" as "\/" is part of the fixed text format; JSON readers read it back
                // as "/".
                case '/': out += "\\/"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (byte < 0x20) {
                        out += "\\u00";
                        out += hex[byte >> 4];
                        out += hex[byte & 0xF];
                    } else {
                        out += c;
                    }
            }
        }
        out += '"';
    }

private:
    void name(std::string_view key) {
        // The first member gets no comma; every later member is preceded by one.
        if (!first_) out_ += ',';
        first_ = false;
        string(out_, key);
        out_ += ':';
    }

    std::string& out_;
    bool first_ = true;
};

bool writeTrace(std::string& out, const std::vector<FeedbackReport::TraceToken>& trace) {
    out += '[';
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (i > 0) out += ',';
        const FeedbackReport::TraceToken& entry = trace[i];
        ObjectWriter object(out);
        // Keys in ascending order: kind, output, to_layer2, token. An invalid text returns with
        // the object left open, and encode then discards the output.
        if (!object.text("kind", entry.kind) || !object.text("output", entry.output)) return false;
        object.boolean("to_layer2", entry.toLayer2);
        if (!object.text("token", entry.token)) return false;
        object.end();
    }
    out += ']';
    return true;
}

}  // namespace

// The final return covers a value outside the two enumerators, such as one made by a cast.
const char* describe(EncodeError error) {
    switch (error) {
        case EncodeError::nonFiniteNumber: return "the elapsed time is not a finite number";
        case EncodeError::invalidText: return "a text is not valid UTF-8";
    }
    return "unknown encoding error";
}

std::variant<std::string, EncodeError> encode(const FeedbackReport& report) {
    std::string out;
    ObjectWriter object(out);
    // The keys in ascending order of their text.
    const bool texts = object.text("app_version", report.appVersion) && object.text("build", report.build) &&
                       object.text("complaint", report.complaint) && object.text("corrected", report.corrected);
    if (!texts) return EncodeError::invalidText;
    object.integer("decision_count", report.decisionCount);
    if (!object.number("elapsed_s", report.elapsedS)) return EncodeError::nonFiniteNumber;
    if (!object.text("install_id", report.installId) || !object.text("layer1_output", report.layer1Output) ||
        !object.text("model_version", report.modelVersion) || !object.text("note", report.note) ||
        !object.text("original", report.original)) {
        return EncodeError::invalidText;
    }
    object.boolean("redacted", report.redacted);
    if (!object.text("report_id", report.reportId) || !object.text("reported_at", report.reportedAt)) {
        return EncodeError::invalidText;
    }
    object.integer("schema", report.schema);
    if (!object.text("suggested", report.suggested)) return EncodeError::invalidText;
    if (!writeTrace(object.raw("trace"), report.trace)) return EncodeError::invalidText;
    if (!object.text("ui_language", report.uiLanguage)) return EncodeError::invalidText;
    object.boolean("used_layer2", report.usedLayer2);
    if (!object.text("variant", report.variant)) return EncodeError::invalidText;
    object.end();
    return out;
}

std::optional<FeedbackReport> decode(std::string_view json) {
    nlohmann::json value;
    try {
        // Malformed text, including anything after the top-level value, makes parse throw; that is
        // mapped to none.
        value = nlohmann::json::parse(json.begin(), json.end());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    // Returns a pointer so that a missing key can be told apart from a key that is present with
    // the wrong type.
    const auto member = [](const nlohmann::json& object, const char* key) -> const nlohmann::json* {
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    };
    // The readers clear ok instead of returning early, so every field is read and one check at the
    // end decides the result.
    bool ok = true;
    const auto text = [&](const nlohmann::json& object, const char* key) {
        const nlohmann::json* found = member(object, key);
        if (found == nullptr || !found->is_string()) {
            ok = false;
            return std::string();
        }
        return found->get<std::string>();
    };
    const auto flag = [&](const nlohmann::json& object, const char* key) {
        const nlohmann::json* found = member(object, key);
        if (found == nullptr || !found->is_boolean()) {
            ok = false;
            return false;
        }
        return found->get<bool>();
    };
    const auto integer = [&](const char* key) -> std::int64_t {
        const nlohmann::json* found = member(value, key);
        // With nlohmann::json, "1.0" parses as a floating-point number, so a schema or
        // decision_count written as 1.0 is refused.
        if (found == nullptr || !found->is_number_integer()) {
            ok = false;
            return 0;
        }
        return found->get<std::int64_t>();
    };

    FeedbackReport report;
    report.schema = integer("schema");
    report.reportId = text(value, "report_id");
    report.installId = text(value, "install_id");
    report.reportedAt = text(value, "reported_at");
    report.appVersion = text(value, "app_version");
    report.build = text(value, "build");
    report.modelVersion = text(value, "model_version");
    report.variant = text(value, "variant");
    report.uiLanguage = text(value, "ui_language");
    report.complaint = text(value, "complaint");
    report.original = text(value, "original");
    report.layer1Output = text(value, "layer1_output");
    report.corrected = text(value, "corrected");
    report.suggested = text(value, "suggested");
    report.note = text(value, "note");
    // Accepts integer and floating-point JSON numbers alike, because encode writes an integral
    // time such as 3.0 as "3".
    if (const nlohmann::json* elapsed = member(value, "elapsed_s"); elapsed != nullptr && elapsed->is_number()) {
        report.elapsedS = elapsed->get<double>();
    } else {
        ok = false;
    }
    report.usedLayer2 = flag(value, "used_layer2");
    report.decisionCount = integer("decision_count");
    report.redacted = flag(value, "redacted");
    const nlohmann::json* trace = member(value, "trace");
    // A trace that is missing, is not an array, or has an entry that is not an object fails at
    // once; a bad key inside an entry fails through ok.
    if (trace == nullptr || !trace->is_array()) return std::nullopt;
    for (const nlohmann::json& entry : *trace) {
        if (!entry.is_object()) return std::nullopt;
        report.trace.push_back(
            {text(entry, "token"), text(entry, "output"), text(entry, "kind"), flag(entry, "to_layer2")});
    }
    if (!ok) return std::nullopt;
    return report;
}

}  // namespace tarnovel::ReportJson
