#pragma once

#include "models/model_locations.hpp"
#include "platform/http/download_session.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace tarnovel {

// Receives the transfer callbacks on the transfer's worker thread: thins out progress, moves a
// finished archive to the partial file, keeps resume data, and hands each outcome on through
// its handlers (which post to the main thread; they never touch the store here).
class DownloadDelegate final {
public:
    static constexpr std::int64_t progressStep = 4 * 1024 * 1024;

    struct Handlers {
        std::function<void(std::uint64_t task, std::int64_t written, std::int64_t expected)> onProgress;
        std::function<void(std::uint64_t task)> onFinished;
        std::function<void(std::uint64_t task, std::string message)> onFailed;
    };

    DownloadDelegate(ModelLocations at, Handlers handlers);

    // The callbacks to give the session; they refer to this delegate, which must outlive it.
    platform::DownloadSession::Delegate sessionDelegate();

private:
    void bytesWritten(std::uint64_t task, std::int64_t totalWritten, std::int64_t expected);
    void finished(std::uint64_t task, const std::filesystem::path& file, int httpStatus);
    void completed(std::uint64_t task, const std::optional<platform::TransferError>& error);

    const ModelLocations at_;
    const Handlers handlers_;
    std::int64_t lastReported_ = 0;  // worker thread only
};

}  // namespace tarnovel
