/*
 * Posts one envelope per call through a fresh libcurl easy handle and maps the outcome onto
 * PostResult. Transfer errors, 429 and 5xx become retryLater, and any other non-2xx status becomes
 * rejected. The response body is thrown away. A transfer-info callback polls the aborted_ flag, so
 * abort() called from another thread stops a running transfer, and every later post returns before
 * any network work. The process-wide libcurl setup runs once, from the first constructor.
 */
#include "platform/crash/curl_crash_transport.hpp"

#include "platform/crash/crash_envelope.hpp"
#include "platform/log/system_log.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tarnovel::platform {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using UniqueCurl = std::unique_ptr<CURL, CurlDeleter>;
using UniqueHeaders = std::unique_ptr<curl_slist, HeaderListDeleter>;

size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

// A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which post turns
// into retryLater without logging it.
int checkAbort(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlCrashTransport::CurlCrashTransport(CrashDsn dsn, Timeouts timeouts)
    : dsn_(std::move(dsn)), timeouts_(timeouts) {
    globalInit();
}

PostResult CurlCrashTransport::post(const std::string& envelope) {
    if (aborted_) return PostResult::retryLater;
    UniqueCurl curl(curl_easy_init());
    if (!curl) return PostResult::retryLater;
    UniqueHeaders headers;
    const std::string auth = "X-Sentry-Auth: " + dsn_.authHeader(CrashEnvelope::kClientName);
    for (const std::string& line : {std::string("Content-Type: application/x-sentry-envelope"), auth,
                                    std::string("Expect:")}) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) return PostResult::retryLater;
        // curl_slist_append may return the same head it was given, so ownership is released before
        // reset; resetting straight to an equal pointer would free the list that is still in use.
        headers.release();
        headers.reset(grown);
    }
    const std::string url = dsn_.envelopeURL();
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, dsn_.scheme == "http" ? "http" : "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    if (dsn_.isLoopback()) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Keeps libcurl from using signals for its timeouts, which is needed because posts run on a
    // worker thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl does not copy the body, so `envelope` must stay alive until curl_easy_perform
    // returns; the caller's reference lasts through the whole call.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(CrashEnvelope::kClientName).c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.transfer.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardBody);
    // Progress reporting must be switched on, or the abort callback is never called.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, checkAbort);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &aborted_);

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        if (code != CURLE_ABORTED_BY_CALLBACK) {
            SystemLog::write("[Tarnovel] crash report not sent to %s: %s", dsn_.host.c_str(),
                             curl_easy_strerror(code));
        }
        return PostResult::retryLater;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) return PostResult::sent;
    SystemLog::write("[Tarnovel] crash report refused by %s with status %ld", dsn_.host.c_str(), status);
    // For example, 429 or 503 keeps the envelope for a later round, while 413 or 400 drops it for
    // good.
    if (status == 429 || status >= 500) return PostResult::retryLater;
    return PostResult::rejected;
}

}  // namespace tarnovel::platform
