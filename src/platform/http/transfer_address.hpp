#pragma once

#include <optional>
#include <string>

// Which addresses a transfer may use: https anywhere, plain http only on a loopback address
// (127.0.0.0/8 or ::1), for servers started by tests.
namespace tarnovel::platform::TransferAddress {

// The libcurl protocol list to allow for `url`, or none when the address is refused.
std::optional<std::string> allowedProtocols(const std::string& url);

// The host and port that a plain-http loopback address names. Every request of a transfer
// that starts there, redirects included, must stay on that host and port: plain http to
// any other server would leave the loopback guarantee.
struct Endpoint {
    std::string host;  // an IP address, without brackets
    long port = 0;
};
std::optional<Endpoint> plainLoopbackEndpoint(const std::string& url);

// True when a connection to `ip` and `port` is the same endpoint (addresses compared by value).
bool sameEndpoint(const Endpoint& endpoint, const std::string& ip, long port);

}  // namespace tarnovel::platform::TransferAddress
