#pragma once

#include "platform/http/transfer_error.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarnovel::platform {

struct TransferOptions {
    std::chrono::milliseconds connectTimeout{15'000};
    // A transfer slower than this many bytes per second for `lowSpeedTime` is given up, so a
    // dead connection ends as a network error instead of hanging.
    long lowSpeedBytesPerSecond = 1;
    std::chrono::seconds lowSpeedTime{30};
    long maxRedirects = 10;
    // A download whose file would pass this many bytes, or the length the server declared
    // when that is smaller, is stopped and discarded (0: no bound of our own).
    std::int64_t maxBytes = 0;
    // The resume data is renewed on disk whenever this many more bytes are in the file (synced
    // first), so a process killed mid-download loses at most this much (0: only at the end).
    std::int64_t checkpointBytes = 4 * 1024 * 1024;
};

// The counters of one transfer.
struct TransferInfo {
    std::uint64_t id = 0;
    std::int64_t received = 0;
    std::int64_t expected = -1;  // below 1 when the size is not known
};

// Downloads files over HTTPS one at a time on its own worker thread, into one download file
// that it owns. Resumes by "Range: bytes=N-" with "If-Range" (the ETag or Last-Modified): a
// 206 whose Content-Range starts at N appends, a 200 starts over. A resumed request keeps its
// bytes unless the server shows that the file changed (another length, another ETag, a 416
// for a range past its end): then the task starts over from the first byte by itself. The
// delegate's callbacks run on the worker thread, for each task in this order: progress and
// checkpoint (any number), finished (only when a response arrived; with the download file,
// synced to disk, and the HTTP status: 206 also for a 416 that says the file is already
// complete), and completed (with an error when the transfer failed, with resume data when
// its bytes are kept). The finished file is deleted after the callback unless the callback
// moved it away.
class DownloadSession final {
public:
    struct Delegate {
        std::function<void(std::uint64_t task, std::int64_t written, std::int64_t totalWritten,
                           std::int64_t expected)>
            progress;
        std::function<void(std::uint64_t task, const std::filesystem::path& file, int httpStatus)> finished;
        std::function<void(std::uint64_t task, const std::optional<TransferError>& error)> completed;
        // The resume data for the bytes now on disk, to be stored in place of any earlier
        // data; none when the bytes could no longer be resumed (the earlier data is void).
        std::function<void(std::uint64_t task, const std::optional<std::string>& resumeData)> checkpoint;
    };

    DownloadSession(std::filesystem::path downloadFile, Delegate delegate, TransferOptions options = {});
    // Stops whatever runs, without callbacks, and waits for the worker.
    ~DownloadSession();
    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;

    // Queues a download of `url`, resuming from `resumeData` when that is a usable record
    // (otherwise from the first byte). Returns the task with the bytes it starts from.
    TransferInfo start(const std::string& url, const std::optional<std::string>& resumeData = {});

    // The running and queued tasks.
    std::vector<TransferInfo> tasks() const;

    // Cancels every task. When it returns, no task started before the call delivers any more
    // progress or finished callbacks; each completes with TransferError::cancelledCode and no
    // resume data, and its bytes are discarded.
    void cancelAll();

    // Stops the running task without any callback and keeps its bytes; returns its resume data
    // (none when it cannot be resumed). Queued tasks are dropped. Used when the program quits.
    std::optional<std::string> stop();

    struct Task;  // one queued or running transfer (defined with the implementation)

private:
    void workerLoop();
    void run(Task& task);
    template <typename F>
    void deliver(Task& task, F&& callback);

    const std::filesystem::path downloadFile_;
    const Delegate delegate_;
    const TransferOptions options_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Task>> queue_;
    std::shared_ptr<Task> running_;
    std::optional<std::string> stopResult_;
    std::uint64_t nextId_ = 1;
    bool quitting_ = false;
    std::thread worker_;

    std::mutex callbackMutex_;  // held while a callback runs, so that cancelAll can wait for it
};

}  // namespace tarnovel::platform
