#pragma once

#include <optional>
#include <string>

// Which addresses a transfer may use: https anywhere, plain http only on a loopback address
// (127.0.0.0/8 or ::1), for servers started by tests.
namespace tarnovel::platform::TransferAddress {

// The libcurl protocol list to allow for `url`, or none when the address is refused.
std::optional<std::string> allowedProtocols(const std::string& url);

}  // namespace tarnovel::platform::TransferAddress
