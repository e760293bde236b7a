/*
 * Downloads the update feed with libcurl on a worker thread, parses it there, and posts the result
 * to the fetcher's own thread through a queued call. Each fetch owns a shared Run holding its
 * abandon flag and thread. The worker and the posted call each keep the Run alive, while running_
 * marks the fetch as in flight until the posted call clears it. The destructor sets the flag,
 * which the progress callback turns into an aborted transfer, and then joins the thread.
 */
#include "platform/update/feed_fetcher.hpp"

#include "platform/http/transfer_address.hpp"
#include "platform/update/update_error.hpp"
#include "platform/update/update_feed.hpp"

#include <QMetaObject>

#include <curl/curl.h>

#include <mutex>

namespace tarnovel::platform {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct Body {
    std::string bytes;
    bool tooLarge = false;
};

// Returning fewer bytes than offered makes curl stop the transfer with a write error. get checks
// tooLarge before the curl code, so such a fetch ends as malformedFeed rather than network.
size_t collect(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<Body*>(target);
    const size_t n = size * count;
    if (body->bytes.size() + n > UpdateFeed::maxBytes) {
        body->tooLarge = true;
        return 0;  // ends the transfer
    }
    body->bytes.append(data, n);
    return n;
}

// A nonzero return aborts the transfer; curl calls this only because CURLOPT_NOPROGRESS is cleared
// below.
int checkAbandoned(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// Runs once, from the constructor, before any worker creates a handle.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The result order is: an oversized body wins over a curl failure, and a curl failure wins over
// the status. Any status but 200 is an httpStatus error, so a redirect that is not followed on an
// http feed ends as "HTTP 301".
std::variant<std::string, UpdateError> get(const std::string& url, const std::string& protocols, const TransferOptions& options,
                        std::atomic<bool>& abandoned) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return UpdateError::of(UpdateErrorCode::network, "no transfer handle");
    Body body;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols.c_str());
    // Redirects stay on https; a plain-http feed (loopback, for tests) is never redirected.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, protocols == "https" ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.maxRedirects);
    // A loopback http feed goes around any configured proxy.
    if (protocols == "http") curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Keeps curl from using signals for its timeouts, since the transfer runs on a worker thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytesPerSecond);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.lowSpeedTime.count()));
    // A feed is a few kilobytes: a fetch that trickles on for minutes is given up.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Tarnovel update check");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, checkAbandoned);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &abandoned);

    const CURLcode code = curl_easy_perform(h);
    if (body.tooLarge) return UpdateError::of(UpdateErrorCode::malformedFeed, "the feed is larger than expected");
    if (code != CURLE_OK) return UpdateError::of(UpdateErrorCode::network, curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return UpdateError::of(UpdateErrorCode::httpStatus, "HTTP " + std::to_string(status));
    return std::move(body.bytes);
}

}  // namespace

// Shared by the fetcher, the worker lambda and the posted completion, so it lives until the last
// of them lets go.
struct FeedFetcher::Run {
    std::atomic<bool> abandoned{false};
    std::thread thread;
};

FeedFetcher::FeedFetcher(TransferOptions options, QObject* parent) : QObject(parent), options_(options) {
    globalInit();
}

// Joining here waits for the worker. A worker that has already seen the flag returns without
// posting anything.
FeedFetcher::~FeedFetcher() {
    if (!running_) return;
    running_->abandoned = true;
    if (running_->thread.joinable()) running_->thread.join();
}

// running_ is set before the address is checked, so isFetching stays true even for a refused
// address until its queued answer clears it.
bool FeedFetcher::fetch(const std::string& url, Completion done) {
    if (running_) return false;
    const auto protocols = TransferAddress::allowedProtocols(url);
    auto run = std::make_shared<Run>();
    running_ = run;
    if (!protocols) {
        // Answered on a later turn of the event loop, like every other result.
        QMetaObject::invokeMethod(this, [this, done = std::move(done)] {
            running_.reset();
            done(UpdateError::of(UpdateErrorCode::refusedAddress));
        }, Qt::QueuedConnection);
        return true;
    }
    // url, protocols and done are copied into the worker, so the caller's strings may go away once
    // fetch returns.
    run->thread = std::thread([this, run, url, protocols = *protocols, done = std::move(done)]() mutable {
        auto body = get(url, protocols, options_, run->abandoned);
        // Checked after the download and again after parsing, so an abandoned fetch posts nothing.
        if (run->abandoned) return;
        Result result = std::holds_alternative<UpdateError>(body) ? Result(std::get<UpdateError>(body))
                                                                  : UpdateFeed::parse(std::get<std::string>(body));
        if (run->abandoned) return;
        QMetaObject::invokeMethod(this, [this, run, done = std::move(done), result = std::move(result)]() mutable {
            // Runs on the fetcher's thread after the worker has posted. The join waits only for
            // the worker's lambda to return.
            if (run->thread.joinable()) run->thread.join();
            // running_ is cleared before done runs, so done may start the next fetch.
            if (running_ == run) running_.reset();
            done(std::move(result));
        }, Qt::QueuedConnection);
    });
    return true;
}

}  // namespace tarnovel::platform
