#include "platform/http/download_session.hpp"

#include "platform/http/response_headers.hpp"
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
    bool decided = false;          // the final response's status has been acted on
    bool keepBody = false;         // a 2xx body is written to the file
    bool wrongOffset = false;      // a 206 that does not continue our bytes
    bool changedOnServer = false;  // the server showed that the file is not the one we resume
    bool alreadyComplete = false;  // a 416 that says our bytes are the whole file
    bool startedOver = false;      // a 200 replaced the bytes the resume record vouched for
    bool recordVoid = false;       // the stored resume data must be dropped (once)
    bool tooLarge = false;
    ResponseHeaders headers;
    std::int64_t checkpointed = 0;  // bytes the last stored resume data vouches for
    int fileErrno = 0;
    std::string fileError;

    void forgetResponse() {
        status = 0;
        decided = keepBody = wrongOffset = changedOnServer = alreadyComplete = startedOver = recordVoid = tooLarge = false;
        headers = {};
        fileErrno = 0;
        fileError.clear();
    }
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
        task.headers.absorb(std::string_view(data, size * count));
        return size * count;
    }

    static int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto& task = *static_cast<DownloadSession::Task*>(user);
        return task.abort == Abort::none ? 0 : 1;
    }
};

bool retryLater(long status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

// Resume data for the bytes in the file now: a record of this response when its body is being
// kept, else the record we started from as long as its bytes are untouched.
std::optional<std::string> currentResumeData(const DownloadSession::Task& task, bool synced) {
    if (!synced) return std::nullopt;
    if (task.decided && task.keepBody && !task.wrongOffset && !task.changedOnServer) {
        std::string validator = task.headers.validator();
        if (validator.empty() && task.resume && task.status == 206) validator = task.resume->validator;
        if (task.received <= 0 || validator.empty() || !(task.headers.acceptsRanges || task.status == 206))
            return std::nullopt;
        return ResumeRecord{task.received, validator, task.expected}.encode();
    }
    if (task.resume && !task.startedOver && !task.changedOnServer) return task.resume->encode();
    return std::nullopt;
}

}  // namespace

// Acts on the final response's status before its first body byte is kept.
static void decide(DownloadSession::Task& task, CURL* easy) {
    if (task.decided) return;
    task.decided = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &task.status);
    const std::int64_t offset = task.resume ? task.resume->offset : 0;
    if (task.status == 416) {
        // "bytes */TOTAL": our range starts at or past the end of the file the server has.
        task.keepBody = false;
        const auto range = ContentRange::parse(task.headers.contentRange);
        if (!task.resume || !range || range->total < 0) return;
        const bool sameLength = task.resume->total < 0 || task.resume->total == range->total;
        if (sameLength && range->total == offset) task.alreadyComplete = true;
        else if (!sameLength || range->total < offset) task.changedOnServer = true;
        return;
    }
    if (task.status < 200 || task.status > 299) {
        task.keepBody = false;  // an error page is not the file
        return;
    }
    task.keepBody = true;
    if (task.status == 206) {
        // Only a range that starts where our bytes end can be appended, and only to the same file.
        const auto range = ContentRange::parse(task.headers.contentRange);
        if (!range || range->start != offset) {
            task.wrongOffset = true;
            return;
        }
        if (task.resume) {
            const std::string& validator = task.resume->validator;
            const bool otherLength = range->total >= 0 && task.resume->total >= 0 && range->total != task.resume->total;
            const bool otherTag = validator.starts_with('"') && !task.headers.etag.empty() && task.headers.etag != validator;
            if (otherLength || otherTag) {
                task.changedOnServer = true;
                return;
            }
        }
        task.expected = range->total > 0 ? range->total : -1;
        return;
    }
    // Any other success answers with the whole file: start over.
    if (::ftruncate(task.fd, 0) != 0 || ::lseek(task.fd, 0, SEEK_SET) != 0) task.fileError = std::strerror(errno);
    task.startedOver = true;
    task.recordVoid = task.resume.has_value();
    task.checkpointed = 0;
    task.received = 0;
    task.expected = task.headers.contentLength > 0 ? task.headers.contentLength : -1;
}

void DownloadSession::run(Task& task) {
    auto complete = [&](const std::optional<TransferError>& error) {
        if (task.abort == Abort::stop) return;
        task.done = true;
        std::lock_guard lock(callbackMutex_);
        if (delegate_.completed) delegate_.completed(task.id, error);
    };
    const std::function<void(const std::optional<std::string>&)> checkpoint = [&](const std::optional<std::string>& data) {
        deliver(task, [&] {
            if (delegate_.checkpoint) delegate_.checkpoint(task.id, data);
        });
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
    task.checkpointed = offset;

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
        const std::function<void(const std::optional<std::string>&)>* storeCheckpoint;
    } context{this, &task, easy.get(), &checkpoint};
    auto onWrite = +[](char* data, std::size_t size, std::size_t count, void* user) -> std::size_t {
        auto& ctx = *static_cast<WriteContext*>(user);
        Task& t = *ctx.task;
        const std::size_t bytes = size * count;
        if (t.abort != Abort::none) return 0;
        decide(t, ctx.easy);
        if (t.wrongOffset || t.changedOnServer || !t.fileError.empty()) return 0;
        if (!t.keepBody) return bytes;
        if (t.recordVoid) {
            // The bytes the stored record vouched for are gone.
            t.recordVoid = false;
            (*ctx.storeCheckpoint)(std::nullopt);
        }
        // Never more than the bound, nor more than the server said it would send.
        std::int64_t bound = ctx.session->options_.maxBytes;
        if (const std::int64_t declared = t.expected; declared > 0 && (bound <= 0 || declared < bound)) bound = declared;
        if (bound > 0 && t.received + static_cast<std::int64_t>(bytes) > bound) {
            t.tooLarge = true;
            return 0;
        }
        // Renew the stored resume data before the file would run more than the interval past it.
        const std::int64_t interval = ctx.session->options_.checkpointBytes;
        if (interval > 0 && t.received > t.checkpointed &&
            t.received + static_cast<std::int64_t>(bytes) - t.checkpointed > interval && ::fdatasync(t.fd) == 0) {
            t.checkpointed = t.received;
            (*ctx.storeCheckpoint)(currentResumeData(t, true));
        }
        for (std::size_t done = 0; done < bytes;) {
            const ssize_t n = ::write(t.fd, data + done, bytes - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                // What did reach the file still counts (a full disk keeps it for later).
                t.fileErrno = errno;
                t.fileError = std::strerror(errno);
                t.received += static_cast<std::int64_t>(done);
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
    auto keep = [&] {
        ::close(task.fd);
        task.fd = -1;
    };

    if (task.abort == Abort::stop) {
        auto data = currentResumeData(task, synced);
        if (!data) discard();
        std::lock_guard lock(mutex_);
        stopResult_ = std::move(data);
        return;
    }
    if (task.abort == Abort::cancel) {
        discard();
        return complete(TransferError{TransferError::cancelledCode, "cancelled", {}});
    }
    if (task.changedOnServer) {
        // Not the file our bytes belong to: drop them and fetch the whole file once more.
        discard();
        checkpoint(std::nullopt);
        task.resume.reset();
        task.forgetResponse();
        task.received = 0;
        task.expected = -1;
        return run(task);
    }
    if (task.wrongOffset) {
        auto data = currentResumeData(task, synced);
        if (!data) discard();
        return complete(TransferError{TransferError::badResumeCode, "the server resumed at another offset", std::move(data)});
    }
    if (task.tooLarge) {
        discard();
        return complete(TransferError{TransferError::tooLargeCode, "the server sent more bytes than expected", {}});
    }
    if (!task.fileError.empty()) {
        if (task.fileErrno == ENOSPC || task.fileErrno == EDQUOT) {
            // The good bytes stay for when there is room again.
            auto data = currentResumeData(task, synced);
            if (!data) discard();
            return complete(TransferError{TransferError::diskFullCode,
                                          "cannot write the download file: " + task.fileError, std::move(data)});
        }
        discard();
        return complete(TransferError{TransferError::fileErrorCode,
                                      "cannot write the download file: " + task.fileError, {}});
    }
    if (leftLoopback) {
        discard();
        return complete(TransferError{static_cast<int>(rc), "redirected to a plain-http address of another server", {}});
    }
    if (rc != CURLE_OK) {
        auto data = currentResumeData(task, synced);
        if (!data) discard();
        std::string description = errorText[0] ? errorText : curl_easy_strerror(rc);
        return complete(TransferError{static_cast<int>(rc), std::move(description), std::move(data)});
    }
    int reported = static_cast<int>(task.status);
    if (task.alreadyComplete && synced) {
        keep();
        reported = 206;
    } else if (!task.keepBody) {
        // An answer that says "not now" (or a 416 that shows no change) keeps what we have.
        if (task.resume && (retryLater(task.status) || task.status == 416)) {
            if (auto data = currentResumeData(task, synced)) {
                keep();
                return complete(TransferError{TransferError::retryLaterCode, "HTTP " + std::to_string(task.status),
                                              std::move(data)});
            }
        }
        discard();
    } else if (!synced) {
        discard();
        return complete(TransferError{TransferError::fileErrorCode,
                                      std::string("cannot sync the download file: ") + std::strerror(errno), {}});
    } else {
        keep();
    }
    // From here on the task is over for anyone who lists tasks, also while its callbacks run.
    task.done = true;
    deliver(task, [&] {
        if (delegate_.finished) delegate_.finished(task.id, downloadFile_, reported);
    });
    std::error_code ignored;
    std::filesystem::remove(downloadFile_, ignored);
    complete(std::nullopt);
}

}  // namespace tarnovel::platform
