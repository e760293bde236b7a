#pragma once

#include "models/model_locations.hpp"
#include "platform/http/download_session.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarnovel {

// Receives the transfer callbacks on the transfer's worker thread: thins out progress, keeps
// the resume file in step with the bytes on disk, moves a finished archive to the partial
// file, and hands each outcome on through its handlers (which post to the main thread; they
// never touch the store here).
class DownloadDelegate final {
public:
    // Progress is passed on at most once per 4 MiB and at most four times a second (always
    // at completion): about 195 updates for the whole archive on any line.
    static constexpr std::int64_t progressStep = 4 * 1024 * 1024;
    static constexpr std::chrono::milliseconds progressInterval{250};

    enum class Failure { network, diskFull };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Handlers {
        std::function<void(std::uint64_t task, std::int64_t written, std::int64_t expected)> onProgress;
        std::function<void(std::uint64_t task)> onFinished;
        std::function<void(std::uint64_t task, std::string message, Failure failure)> onFailed;
    };

    DownloadDelegate(ModelLocations at, Handlers handlers, Clock clock = std::chrono::steady_clock::now);

    // The callbacks to give the session; they refer to this delegate, which must outlive it.
    platform::DownloadSession::Delegate sessionDelegate();

private:
    void bytesWritten(std::uint64_t task, std::int64_t totalWritten, std::int64_t expected);
    void finished(std::uint64_t task, const std::filesystem::path& file, int httpStatus);
    void completed(std::uint64_t task, const std::optional<platform::TransferError>& error);
    void checkpoint(const std::optional<std::string>& resumeData);

    const ModelLocations at_;
    const Handlers handlers_;
    const Clock clock_;
    // Worker thread only.
    std::int64_t lastReported_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastReportedAt_;
};

}  // namespace tarnovel
