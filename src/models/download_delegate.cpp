#include "models/download_delegate.hpp"

#include "models/atomic_file.hpp"
#include "platform/log/system_log.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace tarnovel {

DownloadDelegate::DownloadDelegate(ModelLocations at, Handlers handlers)
    : at_(std::move(at)), handlers_(std::move(handlers)) {}

platform::DownloadSession::Delegate DownloadDelegate::sessionDelegate() {
    return {
        [this](std::uint64_t task, std::int64_t, std::int64_t total, std::int64_t expected) {
            bytesWritten(task, total, expected);
        },
        [this](std::uint64_t task, const std::filesystem::path& file, int status) { finished(task, file, status); },
        [this](std::uint64_t task, const std::optional<platform::TransferError>& error) { completed(task, error); },
    };
}

void DownloadDelegate::bytesWritten(std::uint64_t task, std::int64_t totalWritten, std::int64_t expected) {
    if (totalWritten - lastReported_ < progressStep && totalWritten != expected) return;
    lastReported_ = totalWritten;
    handlers_.onProgress(task, totalWritten, expected);
}

void DownloadDelegate::finished(std::uint64_t task, const std::filesystem::path& file, int httpStatus) {
    if (httpStatus < 200 || httpStatus > 299) {
        handlers_.onFailed(task, "HTTP " + std::to_string(httpStatus));
        return;
    }
    const std::filesystem::path partial = at_.partialFile();
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    if (std::rename(file.c_str(), partial.c_str()) != 0) {
        handlers_.onFailed(task, std::string("cannot move the download: ") + std::strerror(errno));
        return;
    }
    handlers_.onFinished(task);
}

void DownloadDelegate::completed(std::uint64_t task, const std::optional<platform::TransferError>& error) {
    lastReported_ = 0;
    if (!error || error->code == platform::TransferError::cancelledCode) return;
    if (error->resumeData) {
        std::error_code ignored;
        std::filesystem::create_directories(at_.downloads(), ignored);
        try {
            AtomicFile::write(at_.resumeFile(), *error->resumeData);
        } catch (const std::system_error&) {
            // Without resume data the next download starts from the first byte.
        }
    }
    SystemLog::write("[Tarnovel] model download failed: %s", error->description.c_str());
    handlers_.onFailed(task, error->description);
}

}  // namespace tarnovel
