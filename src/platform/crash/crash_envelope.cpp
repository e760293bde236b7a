/*
 * Turns a CrashEvent into JSON and wraps it in the three-line envelope that the transport posts;
 * eventId reads the identifier back from a stored envelope. Fields that are empty or unset are
 * left out of the JSON instead of being written as null or "". Bytes that are not valid UTF-8 are
 * replaced while dumping rather than making the dump throw.
 */
#include "platform/crash/crash_envelope.hpp"

#include <nlohmann/json.hpp>

namespace tarnovel::platform {

std::string_view rawValue(CrashLevel level) {
    switch (level) {
        case CrashLevel::debug: return "debug";
        case CrashLevel::info: return "info";
        case CrashLevel::warning: return "warning";
        case CrashLevel::error: return "error";
        case CrashLevel::fatal: return "fatal";
    }
    // Reached only for a value outside the enumerators, and such a level is sent as "error".
    return "error";
}

namespace CrashEnvelope {
namespace {

using nlohmann::json;

double seconds(CrashClock::time_point when) {
    // Milliseconds are enough, and keep the number short and exact in print.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    // 1700000000123 ms since the epoch gives 1700000000.123. duration_cast drops any finer part,
    // truncating toward zero.
    return static_cast<double>(ms) / 1000.0;
}

json values(const CrashValues& map) {
    json object = json::object();
    for (const auto& entry : map) {
        // Each CrashValue alternative (bool, 64-bit integer, double or string) becomes the
        // matching JSON type under the same key.
        std::visit([&](const auto& v) { object[entry.first] = v; }, entry.second);
    }
    return object;
}

}  // namespace

std::string eventJSON(const CrashEvent& event) {
    json out = json::object();
    out["event_id"] = event.eventId;
    out["timestamp"] = seconds(event.timestamp);
    out["platform"] = "native";
    out["level"] = rawValue(event.level);
    // The message goes out in the object form {"formatted": text}, with no parameters.
    if (event.message) out["message"] = {{"formatted", *event.message}};
    if (!event.release.empty()) out["release"] = event.release;
    if (!event.dist.empty()) out["dist"] = event.dist;
    if (!event.environment.empty()) out["environment"] = event.environment;
    if (!event.tags.empty()) out["tags"] = event.tags;
    if (!event.extras.empty()) out["extra"] = values(event.extras);
    if (!event.breadcrumbs.empty()) {
        json list = json::array();
        for (const Breadcrumb& crumb : event.breadcrumbs) {
            json item = {{"timestamp", seconds(crumb.timestamp)},
                         {"level", rawValue(crumb.level)},
                         {"category", crumb.category},
                         {"type", crumb.type}};
            if (!crumb.data.empty()) item["data"] = values(crumb.data);
            list.push_back(std::move(item));
        }
        // Breadcrumbs are nested as {"values": [...]} in the order the event holds them.
        out["breadcrumbs"] = {{"values", std::move(list)}};
    }
    if (!event.contexts.empty()) {
        json contexts = json::object();
        for (const auto& [name, map] : event.contexts) contexts[name] = values(map);
        out["contexts"] = std::move(contexts);
    }
    if (event.user) out["user"] = values(*event.user);
    if (event.request) out["request"] = values(*event.request);
    if (event.serverName) out["server_name"] = *event.serverName;
    if (event.exception) {
        const CrashException& e = *event.exception;
        json mechanism = {{"type", e.mechanism}, {"handled", e.handled}};
        // The signal meta is written only when signal is set, so an exception without a signal
        // carries just type and handled in its mechanism.
        if (e.signal) mechanism["meta"] = {{"signal", {{"number", *e.signal}, {"name", e.type}}}};
        // Exactly one exception value is sent, wrapped in a one-element list.
        out["exception"] = {{"values", json::array({{{"type", e.type}, {"value", e.value}, {"mechanism", mechanism}}})}};
    }
    out["sdk"] = {{"name", "tarnovel.crash"}, {"version", "1"}};
    // Texts come from files on disk too (the crash marker): bytes that are not UTF-8 are
    // replaced, never a reason to end the program.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string encode(const CrashEvent& event) {
    const std::string payload = eventJSON(event);
    // ordered_json keeps the written key order, so the item header reads type before length.
    // length counts the bytes of the payload as dumped, replacements included.
    const nlohmann::ordered_json header = {{"event_id", event.eventId}};
    const nlohmann::ordered_json item = {{"type", "event"}, {"length", payload.size()}};
    constexpr auto replace = nlohmann::ordered_json::error_handler_t::replace;
    return header.dump(-1, ' ', false, replace) + "\n" + item.dump(-1, ' ', false, replace) + "\n" + payload + "\n";
}

std::optional<std::string> eventId(std::string_view envelope) {
    // Only the first line is parsed, and without a '\n' the whole text counts as the header. With
    // exceptions off, a parse error yields a discarded value that is not an object, so a broken
    // file gives none instead of throwing.
    const json header = json::parse(envelope.substr(0, envelope.find('\n')), nullptr, false);
    if (!header.is_object()) return std::nullopt;
    auto it = header.find("event_id");
    if (it == header.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace CrashEnvelope
}  // namespace tarnovel::platform
