#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnovel::platform {

enum class CrashLevel { debug, info, warning, error, fatal };
std::string_view rawValue(CrashLevel level);

// The values that extras, breadcrumb data and contexts may hold.
using CrashValue = std::variant<bool, std::int64_t, double, std::string>;
using CrashValues = std::map<std::string, CrashValue, std::less<>>;

using CrashClock = std::chrono::system_clock;

struct Breadcrumb {
    CrashClock::time_point timestamp{};  // set by the client when left unset
    CrashLevel level = CrashLevel::info;
    std::string category;
    std::string type = "default";
    CrashValues data;

    friend bool operator==(const Breadcrumb&, const Breadcrumb&) = default;
};

// What ended or stalled the program: a fatal signal, or a hang of the main thread. Our own
// fixed texts only; never anything taken from user data.
struct CrashException {
    std::string type;       // "SIGSEGV", "App Hanging"
    std::string value;      // "Fatal signal SIGSEGV"
    std::string mechanism;  // "signal", "AppHang"
    bool handled = false;
    std::optional<int> signal;

    friend bool operator==(const CrashException&, const CrashException&) = default;
};

// One event as the client sends it. The before-send hook may read and replace any field.
struct CrashEvent {
    std::string eventId;  // 32 lower-case hexadecimal digits; set by the client
    CrashClock::time_point timestamp{};
    CrashLevel level = CrashLevel::error;
    std::optional<std::string> message;
    std::map<std::string, std::string, std::less<>> tags;
    CrashValues extras;
    std::vector<Breadcrumb> breadcrumbs;
    std::map<std::string, CrashValues, std::less<>> contexts;
    std::optional<CrashValues> user;
    std::optional<CrashValues> request;
    std::optional<std::string> serverName;
    std::optional<CrashException> exception;
    std::string release;
    std::string dist;
    std::string environment;

    friend bool operator==(const CrashEvent&, const CrashEvent&) = default;
};

}  // namespace tarnovel::platform
