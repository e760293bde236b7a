/*
 * Sends one POST through libcurl and reports either the status code of the answer or a
 * TransferError. The address is checked first with TransferAddress::allowedProtocols, then every
 * header name and value. Only after both checks is a curl handle made, so a refused request never
 * opens a connection. The handle is limited to the one allowed scheme, follows no redirect, uses
 * one timeout for both the connect and the whole exchange, and throws the body away. A progress
 * callback polls the abort flag while the exchange runs.
 */
#include "platform/http/http_post.hpp"

#include "platform/http/transfer_address.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tarnovel::platform {
namespace {

// Owns the easy handle, so every early return in post frees it.
struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Claims every byte it is given; returning fewer would make libcurl end the transfer with a write
// error.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

// libcurl calls this repeatedly during the exchange; a nonzero return ends it with
// CURLE_ABORTED_BY_CALLBACK, which post turns into cancelledCode. A null flag never aborts.
int checkAbort(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abort = static_cast<const std::atomic<bool>*>(flag);
    return abort != nullptr && abort->load() ? 1 : 0;
}

// A header line is built from its parts, so a line break in either would start a header of
// its own (or the body).
bool isSafeHeaderPart(const std::string& text) {
    // The length 3 is needed: built from the literal alone, the string would stop at the NUL and
    // only CR and LF would be searched for.
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// A POST is not resumed, so its errors carry no resume data.
TransferError failure(int code, std::string description) {
    return TransferError{code, std::move(description), std::nullopt};
}

}  // namespace

std::variant<PostResponse, TransferError> post(const PostRequest& request, const std::atomic<bool>* abort) {
    // call_once runs the global init a single time even when several threads post at once, and
    // before any handle exists.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const std::optional<std::string> protocols = TransferAddress::allowedProtocols(request.url);
    if (!protocols) {
        return failure(TransferError::refusedAddressCode, "only https addresses (or http on this computer) are used");
    }
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    // "Expect:" keeps libcurl from waiting for a 100 Continue that small servers never send.
    std::vector<std::pair<std::string, std::string>> lines = request.headers;
    for (const auto& [name, value] : lines) {
        // An empty name is refused as well, since its line would start with the colon.
        if (name.empty() || !isSafeHeaderPart(name) || !isSafeHeaderPart(value)) {
            return failure(TransferError::refusedAddressCode, "a request header holds a line break");
        }
    }
    lines.emplace_back("Expect", "");
    for (const auto& [name, value] : lines) {
        // A header with an empty value is written as "Name:", which libcurl takes as removing that
        // header, not as sending it empty.
        const std::string line = value.empty() ? name + ":" : name + ": " + value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) return failure(CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        (void)headers.release();
        headers.reset(grown);
    }

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return failure(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols->c_str());
    // Redirects are not followed, so a 3xx comes back as the status and no redirect can reach an
    // address that was never checked.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Plain http is allowed only for loopback, so any configured proxy is bypassed and the request
    // goes straight to that host.
    if (*protocols == "http") curl_easy_setopt(h, CURLOPT_NOPROXY, "*");  // loopback only
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    // The size is set explicitly, so the body is not measured with strlen and NUL bytes in it are
    // sent. The request is held for the whole blocking call, which keeps the body's memory alive
    // while libcurl reads it.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // One limit for both: with the default 20000 ms, neither the connect nor the whole exchange
    // runs past 20 s.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardBody);
    // Progress reporting must be switched on, or libcurl never calls checkAbort.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, checkAbort);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort));

    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_ABORTED_BY_CALLBACK) return failure(TransferError::cancelledCode, "cancelled");
    // The library's own text for the code: it names neither the address nor a header.
    if (code != CURLE_OK) return failure(code, curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return PostResponse{static_cast<int>(status)};
}

}  // namespace tarnovel::platform
