#pragma once

#include "app/bundle_info.hpp"

#include <optional>
#include <string>
#include <string_view>

// Where reports go, from the build settings "FeedbackHost" and "FeedbackToken".
namespace tarnovel::FeedbackEndpoint {

// The host prefix of the example value of the FeedbackHost build setting; a build that still
// carries it has no endpoint.
inline constexpr std::string_view templateHost = "reports.your-host.example";

// Spaces (Unicode space separators) and tabs trimmed from both ends; line breaks are kept.
std::string trimmed(std::string_view text);

// The endpoint URL, exactly as configured, with "https://" put in front of a bare host. None
// when the setting is missing, blank, unparsable, still the template host, or not usable
// safely: the token travels in the request, so only https is used, and plain http only to a
// loopback address (servers started by tests). Refusals other than a blank value are logged.
std::optional<std::string> endpointFrom(const BundleInfo& bundle);

// The bearer token, trimmed; none when missing or blank.
std::optional<std::string> tokenFrom(const BundleInfo& bundle);

}  // namespace tarnovel::FeedbackEndpoint
