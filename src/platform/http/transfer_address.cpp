/*
 * Decides, from a URL parsed with libcurl's URL API, which protocol a transfer may use. For
 * plain-http loopback addresses it also gives the endpoint, which later connections are compared
 * against. A host counts as loopback only when inet_pton reads it as a numeric IPv4 or IPv6
 * address, so a host name is never loopback here.
 */
#include "platform/http/transfer_address.hpp"

#include <curl/curl.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tarnovel::platform::TransferAddress {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// Copies the part into a std::string and frees libcurl's buffer. A part that is missing gives an
// empty string.
std::string part(CURLU* url, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
    std::unique_ptr<char, TextDeleter> text(raw);
    return text.get();
}

// libcurl returns an IPv6 host in brackets, "[::1]", which inet_pton would not read.
std::string withoutBrackets(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

bool isLoopback(std::string host) {
    host = withoutBrackets(std::move(host));
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

}  // namespace

std::optional<std::string> allowedProtocols(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    // A URL that libcurl cannot parse is refused.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    const std::string scheme = part(parsed.get(), CURLUPART_SCHEME);
    if (scheme == "https") return "https";
    if (scheme == "http" && isLoopback(part(parsed.get(), CURLUPART_HOST))) return "http";
    return std::nullopt;
}

std::optional<Endpoint> plainLoopbackEndpoint(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (part(parsed.get(), CURLUPART_SCHEME) != "http") return std::nullopt;
    const std::string host = part(parsed.get(), CURLUPART_HOST);
    if (!isLoopback(host)) return std::nullopt;
    char* raw = nullptr;
    // CURLU_DEFAULT_PORT supplies the scheme's port, 80 for http, when the URL names none.
    if (curl_url_get(parsed.get(), CURLUPART_PORT, &raw, CURLU_DEFAULT_PORT) != CURLUE_OK || raw == nullptr)
        return std::nullopt;
    std::unique_ptr<char, TextDeleter> port(raw);
    return Endpoint{withoutBrackets(host), std::strtol(port.get(), nullptr, 10)};
}

bool sameEndpoint(const Endpoint& endpoint, const std::string& ip, long port) {
    if (port != endpoint.port) return false;
    in6_addr a{}, b{};
    if (inet_pton(AF_INET, endpoint.host.c_str(), &a) == 1) return inet_pton(AF_INET, ip.c_str(), &b) == 1 && std::memcmp(&a, &b, sizeof(in_addr)) == 0;
    if (inet_pton(AF_INET6, endpoint.host.c_str(), &a) == 1) return inet_pton(AF_INET6, ip.c_str(), &b) == 1 && std::memcmp(&a, &b, sizeof a) == 0;
    return false;
}

}  // namespace tarnovel::platform::TransferAddress
