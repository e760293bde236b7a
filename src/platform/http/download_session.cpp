#include "platform/http/download_session.hpp"

#include "platform/http/resume_record.hpp"
#include "platform/http/transfer_address.hpp"

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tarnovel::platform {
namespace {

enum class Abort { none, cancel, stop };

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::int64_t fileSize(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// A usable record: its bytes are still in the download file.
std::optional<ResumeRecord> usableRecord(const std::optional<std::string>& data, const std::filesystem::path& file) {
    if (!data) return std::nullopt;
    auto record = ResumeRecord::decode(*data);
    if (!record || fileSize(file) < record->offset) return std::nullopt;
    return record;
}

}  // namespace

struct DownloadSession::Task {
    std::uint64_t id = 0;
    std::string url;
    std::optional<ResumeRecord> resume;
    std::atomic<std::int64_t> received{0};
    std::atomic<std::int64_t> expected{-1};
    std::atomic<Abort> abort{Abort::none};
    std::atomic<bool> done{false};  // its completion is being or has been delivered

    // State of the response being received, on the worker thread only.
    int fd = -1;
    long status = 0;
    bool decided = false;   // the final response's status has been acted on
    bool keepBody = false;  // a 2xx body is written to the file
    bool wrongOffset = false;
    bool tooLarge = false;
    bool acceptsRanges = false;
    std::string etag, lastModified, contentRange;
    std::int64_t contentLength = -1;
    std::string fileError;
};

DownloadSession::DownloadSession(std::filesystem::path downloadFile, Delegate delegate, TransferOptions options)
    : downloadFile_(std::move(downloadFile)), delegate_(std::move(delegate)), options_(options) {
    initialiseCurl();
    worker_ = std::thread([this] { workerLoop(); });
}

DownloadSession::~DownloadSession() {
    stop();
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

TransferInfo DownloadSession::start(const std::string& url, const std::optional<std::string>& resumeData) {
    auto task = std::make_shared<Task>();
    task->url = url;
    task->resume = usableRecord(resumeData, downloadFile_);
    if (task->resume) {
        task->received = task->resume->offset;
        task->expected = task->resume->total;
    }
    TransferInfo info;
    {
        std::lock_guard lock(mutex_);
        task->id = nextId_++;
        info = {task->id, task->received, task->expected};
        queue_.push_back(std::move(task));
    }
    changed_.notify_all();
    return info;
}

std::vector<TransferInfo> DownloadSession::tasks() const {
    std::lock_guard lock(mutex_);
    std::vector<TransferInfo> list;
    // A cancelled or completed task is no longer listed, even while it winds down.
    auto listed = [](const Task& task) { return task.abort == Abort::none && !task.done; };
    if (running_ && listed(*running_)) list.push_back({running_->id, running_->received, running_->expected});
    for (const auto& task : queue_)
        if (listed(*task)) list.push_back({task->id, task->received, task->expected});
    return list;
}

void DownloadSession::cancelAll() {
    {
        std::lock_guard lock(mutex_);
        if (running_) running_->abort = Abort::cancel;
        for (auto& task : queue_) task->abort = Abort::cancel;
    }
    // Wait for a callback that may be running right now; later ones see the flag.
    std::lock_guard wait(callbackMutex_);
}

std::optional<std::string> DownloadSession::stop() {
    std::unique_lock lock(mutex_);
    queue_.clear();
    stopResult_.reset();
    if (!running_) return std::nullopt;
    running_->abort = Abort::stop;
    changed_.wait(lock, [&] { return running_ == nullptr; });
    return std::exchange(stopResult_, std::nullopt);
}

void DownloadSession::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return quitting_ || !queue_.empty(); });
        if (quitting_) return;
        running_ = queue_.front();
        queue_.pop_front();
        lock.unlock();
        run(*running_);
        lock.lock();
        running_.reset();
        changed_.notify_all();
    }
}

template <typename F>
void DownloadSession::deliver(Task& task, F&& callback) {
    std::lock_guard lock(callbackMutex_);
    if (task.abort == Abort::none) callback();
}

namespace {

struct Callbacks {
    static std::size_t header(char* data, std::size_t size, std::size_t count, void* user) {
        auto& task = *static_cast<DownloadSession::Task*>(user);
        const std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // A new response (after a redirect or an interim answer): forget the last one.
            task.etag.clear();
            task.lastModified.clear();
            task.contentRange.clear();
            task.contentLength = -1;
            task.acceptsRanges = false;
            return size * count;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return size * count;
        const std::string name = lower(trim(line.substr(0, colon)));
        const std::string value = trim(line.substr(colon + 1));
        if (name == "etag") task.etag = value;
        else if (name == "last-modified") task.lastModified = value;
        else if (name == "content-range") task.contentRange = value;
        else if (name == "accept-ranges") task.acceptsRanges = lower(value) == "bytes";
        else if (name == "content-length") {
            try {
                task.contentLength = std::stoll(value);
            } catch (...) {
                task.contentLength = -1;
            }
        }
        return size * count;
    }

    static int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto& task = *static_cast<DownloadSession::Task*>(user);
        return task.abort == Abort::none ? 0 : 1;
    }
};

}  // namespace

// Acts on the final response's status before its first body byte is kept.
static void decide(DownloadSession::Task& task, CURL* easy) {
    if (task.decided) return;
    task.decided = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &task.status);
    if (task.status < 200 || task.status > 299) {
        task.keepBody = false;  // an error page is not the file
        return;
    }
    task.keepBody = true;
    const std::int64_t offset = task.resume ? task.resume->offset : 0;
    if (task.status == 206) {
        // "bytes START-END/TOTAL": only a range that starts where our bytes end can be appended.
        long long start = -1, end = -1, total = -1;
        char totalText[32] = {0};
        if (std::sscanf(task.contentRange.c_str(), "bytes %lld-%lld/%31s", &start, &end, totalText) >= 2 &&
            start == offset && end >= start) {
            if (totalText[0] != '*') total = std::atoll(totalText);
            task.expected = total > 0 ? total : -1;
            return;
        }
        task.wrongOffset = true;
        return;
    }
    // Any other success answers with the whole file: start over.
    if (::ftruncate(task.fd, 0) != 0 || ::lseek(task.fd, 0, SEEK_SET) != 0) task.fileError = std::strerror(errno);
    task.received = 0;
    task.expected = task.contentLength > 0 ? task.contentLength : -1;
}

void DownloadSession::run(Task& task) {
    auto complete = [&](const std::optional<TransferError>& error) {
        if (task.abort == Abort::stop) return;
        task.done = true;
        std::lock_guard lock(callbackMutex_);
        if (delegate_.completed) delegate_.completed(task.id, error);
    };
    if (task.abort == Abort::cancel) return complete(TransferError{TransferError::cancelledCode, "cancelled", {}});
    if (task.abort == Abort::stop) return;

    const auto protocols = TransferAddress::allowedProtocols(task.url);
    if (!protocols) {
        return complete(TransferError{TransferError::refusedAddressCode,
                                      "refused address (only https is allowed): " + task.url, {}});
    }
    task.fd = ::open(downloadFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (task.fd < 0) {
        return complete(TransferError{TransferError::fileErrorCode,
                                      std::string("cannot create the download file: ") + std::strerror(errno), {}});
    }
    struct CloseFd {
        int& fd;
        ~CloseFd() {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    } closeFd{task.fd};

    // Keep exactly the bytes the record vouches for, or none.
    const std::int64_t offset = task.resume ? task.resume->offset : 0;
    if (::ftruncate(task.fd, offset) != 0 || ::lseek(task.fd, offset, SEEK_SET) != offset) {
        return complete(TransferError{TransferError::fileErrorCode,
                                      std::string("cannot prepare the download file: ") + std::strerror(errno), {}});
    }
    task.received = offset;

    Easy easy(curl_easy_init());
    char errorText[CURL_ERROR_SIZE] = {0};
    HeaderList headers;
    if (task.resume) {
        curl_slist* list = curl_slist_append(nullptr, ("Range: bytes=" + std::to_string(offset) + "-").c_str());
        list = curl_slist_append(list, ("If-Range: " + task.resume->validator).c_str());
        headers.reset(list);
    }
    struct WriteContext {
        DownloadSession* session;
        Task* task;
        CURL* easy;
    } context{this, &task, easy.get()};
    auto onWrite = +[](char* data, std::size_t size, std::size_t count, void* user) -> std::size_t {
        auto& ctx = *static_cast<WriteContext*>(user);
        Task& t = *ctx.task;
        const std::size_t bytes = size * count;
        if (t.abort != Abort::none) return 0;
        decide(t, ctx.easy);
        if (t.wrongOffset || !t.fileError.empty()) return 0;
        if (!t.keepBody) return bytes;
        // Never more than the bound, nor more than the server said it would send.
        std::int64_t bound = ctx.session->options_.maxBytes;
        if (const std::int64_t declared = t.expected; declared > 0 && (bound <= 0 || declared < bound)) bound = declared;
        if (bound > 0 && t.received + static_cast<std::int64_t>(bytes) > bound) {
            t.tooLarge = true;
            return 0;
        }
        for (std::size_t done = 0; done < bytes;) {
            const ssize_t n = ::write(t.fd, data + done, bytes - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                t.fileError = std::strerror(errno);
                return 0;
            }
            done += static_cast<std::size_t>(n);
        }
        t.received += static_cast<std::int64_t>(bytes);
        ctx.session->deliver(t, [&] {
            if (ctx.session->delegate_.progress)
                ctx.session->delegate_.progress(t.id, static_cast<std::int64_t>(bytes), t.received, t.expected);
        });
        return t.abort == Abort::none ? bytes : 0;
    };

    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, task.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols->c_str());
    // From a loopback start a redirect may also go to https (the guard below keeps plain
    // http on the same server).
    const std::string redirectProtocols = *protocols == "http" ? "http,https" : *protocols;
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    // A plain-http start (a loopback server of the tests) may only be redirected to https or
    // to itself: every request is checked once its connection stands, before it is sent.
    const auto loopback = TransferAddress::plainLoopbackEndpoint(task.url);
    bool leftLoopback = false;
    struct LoopbackGuard {
        const TransferAddress::Endpoint* endpoint;
        bool* left;
        CURL* easy;
    } guard{loopback ? &*loopback : nullptr, &leftLoopback, h};
    if (loopback) {
        auto onRequest = +[](void* user, char* ip, char*, int port, int) -> int {
            auto& g = *static_cast<LoopbackGuard*>(user);
            char* url = nullptr;
            curl_easy_getinfo(g.easy, CURLINFO_EFFECTIVE_URL, &url);
            if (url != nullptr && std::string_view(url).starts_with("https://")) return CURL_PREREQFUNC_OK;
            if (TransferAddress::sameEndpoint(*g.endpoint, ip, port)) return CURL_PREREQFUNC_OK;
            *g.left = true;
            return CURL_PREREQFUNC_ABORT;
        };
        curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onRequest);
        curl_easy_setopt(h, CURLOPT_PREREQDATA, &guard);
    }
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, options_.maxRedirects);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Tarnovel");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options_.lowSpeedBytesPerSecond);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.lowSpeedTime.count()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Callbacks::header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &task);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &context);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Callbacks::progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &task);

    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) decide(task, h);  // an empty body never reached the write callback

    const bool synced = ::fsync(task.fd) == 0;
    auto discard = [&] {
        ::close(task.fd);
        task.fd = -1;
        std::error_code ignored;
        std::filesystem::remove(downloadFile_, ignored);
    };
    // Resume data: some good bytes, a strong validator, and a server that serves ranges.
    auto resumeData = [&]() -> std::optional<std::string> {
        const bool success = task.status >= 200 && task.status <= 299;
        const std::string validator =
            !task.etag.empty() && !task.etag.starts_with("W/") ? task.etag : task.lastModified;
        const std::string kept = validator.empty() && task.resume ? task.resume->validator : validator;
        if (!synced || !success || task.wrongOffset || !task.fileError.empty() || task.received <= 0 ||
            kept.empty() || !(task.acceptsRanges || task.status == 206))
            return std::nullopt;
        return ResumeRecord{task.received, kept, task.expected}.encode();
    };

    if (task.abort == Abort::stop) {
        auto data = resumeData();
        if (!data) discard();
        std::lock_guard lock(mutex_);
        stopResult_ = std::move(data);
        return;
    }
    if (task.abort == Abort::cancel) {
        discard();
        return complete(TransferError{TransferError::cancelledCode, "cancelled", {}});
    }
    if (task.wrongOffset) {
        discard();
        return complete(TransferError{TransferError::badResumeCode, "the server resumed at another offset", {}});
    }
    if (task.tooLarge) {
        discard();
        return complete(TransferError{TransferError::tooLargeCode, "the server sent more bytes than expected", {}});
    }
    if (!task.fileError.empty()) {
        discard();
        return complete(TransferError{TransferError::fileErrorCode,
                                      "cannot write the download file: " + task.fileError, {}});
    }
    if (leftLoopback) {
        discard();
        return complete(TransferError{static_cast<int>(rc), "redirected to a plain-http address of another server", {}});
    }
    if (rc != CURLE_OK) {
        auto data = resumeData();
        if (!data) discard();
        std::string description = errorText[0] ? errorText : curl_easy_strerror(rc);
        return complete(TransferError{static_cast<int>(rc), std::move(description), std::move(data)});
    }
    if (!task.keepBody) {
        discard();
    } else if (!synced) {
        discard();
        return complete(TransferError{TransferError::fileErrorCode,
                                      std::string("cannot sync the download file: ") + std::strerror(errno), {}});
    } else {
        ::close(task.fd);
        task.fd = -1;
    }
    // From here on the task is over for anyone who lists tasks, also while its callbacks run.
    task.done = true;
    deliver(task, [&] {
        if (delegate_.finished) delegate_.finished(task.id, downloadFile_, static_cast<int>(task.status));
    });
    std::error_code ignored;
    std::filesystem::remove(downloadFile_, ignored);
    complete(std::nullopt);
}

}  // namespace tarnovel::platform
