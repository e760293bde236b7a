/*
 * Turns the download session's four callbacks into throttled progress, resume-record upkeep and
 * outcome reports. sessionDelegate binds each callback to a member of this object. bytesWritten
 * thins progress using the injected clock. checkpoint writes or deletes the resume file. finished
 * moves a successful transfer's file to the partial file. completed resets the throttling state
 * and reports failures, so each new transfer starts counting from zero.
 */
#include "models/download_delegate.hpp"

#include "platform/files/atomic_file.hpp"
#include "platform/log/system_log.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace tarnovel {

DownloadDelegate::DownloadDelegate(ModelLocations at, Handlers handlers, Clock clock)
    : at_(std::move(at)), handlers_(std::move(handlers)), clock_(std::move(clock)) {}

platform::DownloadSession::Delegate DownloadDelegate::sessionDelegate() {
    return {
        [this](std::uint64_t task, std::int64_t, std::int64_t total, std::int64_t expected) {
            bytesWritten(task, total, expected);
        },
        [this](std::uint64_t task, const std::filesystem::path& file, int status) { finished(task, file, status); },
        [this](std::uint64_t task, const std::optional<platform::TransferError>& error) { completed(task, error); },
        [this](std::uint64_t, const std::optional<std::string>& resumeData) { checkpoint(resumeData); },
    };
}

void DownloadDelegate::bytesWritten(std::uint64_t task, std::int64_t totalWritten, std::int64_t expected) {
    // Completion, where the total equals expected, always passes. Otherwise both the byte step and
    // the interval must have passed. With the last report at 4 MiB, a total of 7 MiB is dropped,
    // and 8 MiB passes only if 250 ms have gone by since the last timed report. The first report
    // has no time yet, so only its bytes count.
    if (totalWritten != expected) {
        if (totalWritten - lastReported_ < progressStep) return;
        const auto now = clock_();
        if (lastReportedAt_ && now - *lastReportedAt_ < progressInterval) return;
        lastReportedAt_ = now;
    }
    // The byte mark moves on every report that passes, the completing one included. The time mark
    // moves only on throttled reports.
    lastReported_ = totalWritten;
    handlers_.onProgress(task, totalWritten, expected);
}

void DownloadDelegate::checkpoint(const std::optional<std::string>& resumeData) {
    std::error_code ignored;
    // No resume data means nothing on disk can be resumed, so an older record is deleted rather
    // than left to describe dropped bytes.
    if (!resumeData) {
        std::filesystem::remove(at_.resumeFile(), ignored);
        return;
    }
    // A failure to make the downloads folder is ignored here; the write that follows then fails
    // and is caught below.
    std::filesystem::create_directories(at_.downloads(), ignored);
    try {
        platform::AtomicFile::write(at_.resumeFile(), *resumeData);
    } catch (const std::system_error&) {
        // The earlier record stays; it still vouches for fewer bytes of the same file.
    }
}

void DownloadDelegate::finished(std::uint64_t task, const std::filesystem::path& file, int httpStatus) {
    std::error_code ignored;
    // Any status outside 2xx is a network failure whose message names the status, e.g. "HTTP 404".
    if (httpStatus < 200 || httpStatus > 299) {
        std::filesystem::remove(at_.resumeFile(), ignored);  // the session drops the bytes
        handlers_.onFailed(task, "HTTP " + std::to_string(httpStatus), Failure::network);
        return;
    }
    const std::filesystem::path partial = at_.partialFile();
    std::filesystem::remove(partial, ignored);
    // errno is read right after the failed rename, so the message reflects that call.
    if (std::rename(file.c_str(), partial.c_str()) != 0) {
        handlers_.onFailed(task, std::string("cannot move the download: ") + std::strerror(errno), Failure::network);
        return;
    }
    // The whole archive is the partial file now; a record of its bytes would only mislead.
    std::filesystem::remove(at_.resumeFile(), ignored);
    handlers_.onFinished(task);
}

void DownloadDelegate::completed(std::uint64_t task, const std::optional<platform::TransferError>& error) {
    // Reset on every completion, success or failure, so the next transfer's first progress is
    // measured from zero.
    lastReported_ = 0;
    lastReportedAt_.reset();
    // A successful outcome is reported only through finished. A cancellation reports nothing at
    // all.
    if (!error || error->code == platform::TransferError::cancelledCode) return;
    // With resume data the bytes stay; without, the session has dropped them.
    checkpoint(error->resumeData);
    SystemLog::write("[Tarnovel] model download failed: %s", error->description.c_str());
    // Only the disk-full code becomes Failure::diskFull; every other code, unknown ones included,
    // is reported as a network failure.
    const bool diskFull = error->code == platform::TransferError::diskFullCode;
    handlers_.onFailed(task, error->description, diskFull ? Failure::diskFull : Failure::network);
}

}  // namespace tarnovel
