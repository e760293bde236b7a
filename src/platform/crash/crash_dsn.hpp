#pragma once

#include "platform/crash/crash_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarnovel::platform {

// A reporting address: scheme://publicKey@host[:port][/prefix]/project.
struct CrashDsn {
    std::string scheme;      // "https", or "http" for a loopback host
    std::string publicKey;
    std::string host;        // as written; an IPv6 address without its brackets
    std::optional<std::uint16_t> port;
    std::string pathPrefix;  // "" or "/some/prefix"
    std::string projectId;

    // Checks the form and refuses anything but https, plain http being allowed only towards
    // 127.0.0.1 and ::1. White space or control characters anywhere make it malformed.
    static std::variant<CrashDsn, CrashError> parse(std::string_view text);

    // scheme://host[:port]/prefix/api/<project>/envelope/
    std::string envelopeURL() const;
    // The value of the X-Sentry-Auth header.
    std::string authHeader(std::string_view clientName) const;
    bool isLoopback() const;

    // The host part of an address, valid or not, for log lines that must not show the key;
    // "?" when none can be told.
    static std::string hostForLog(std::string_view text);
};

}  // namespace tarnovel::platform
