#pragma once

#include "platform/crash/crash_event.hpp"

#include <optional>
#include <string>
#include <string_view>

// The wire form of an event: an envelope of three lines, the envelope header
// {"event_id":...}, the item header {"type":"event","length":N} and the event's JSON of N bytes.
namespace tarnovel::platform::CrashEnvelope {

inline constexpr std::string_view kClientName = "tarnovel.crash/1";

std::string eventJSON(const CrashEvent& event);
std::string encode(const CrashEvent& event);

// The event identifier of an envelope, when its first line is a well-formed header.
std::optional<std::string> eventId(std::string_view envelope);

}  // namespace tarnovel::platform::CrashEnvelope
