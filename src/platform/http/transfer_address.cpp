#include "platform/http/transfer_address.hpp"

#include <curl/curl.h>

#include <arpa/inet.h>

#include <memory>

namespace tarnovel::platform::TransferAddress {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

std::string part(CURLU* url, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
    std::unique_ptr<char, TextDeleter> text(raw);
    return text.get();
}

bool isLoopback(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

}  // namespace

std::optional<std::string> allowedProtocols(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    const std::string scheme = part(parsed.get(), CURLUPART_SCHEME);
    if (scheme == "https") return "https";
    if (scheme == "http" && isLoopback(part(parsed.get(), CURLUPART_HOST))) return "http";
    return std::nullopt;
}

}  // namespace tarnovel::platform::TransferAddress
