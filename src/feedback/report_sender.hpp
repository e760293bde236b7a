#pragma once

#include "platform/http/http_post.hpp"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <thread>
#include <variant>

namespace tarnovel {

// Runs one upload at a time on a worker thread and hands its result to the thread of
// `context` (the main thread). Destroying the sender cuts a running upload short and waits
// for it; its result is then not delivered.
class ReportSender final {
public:
    using Result = std::variant<platform::PostResponse, platform::TransferError>;

    explicit ReportSender(QObject* context) : context_(context) {}
    ~ReportSender();
    ReportSender(const ReportSender&) = delete;
    ReportSender& operator=(const ReportSender&) = delete;

    // Starts `request`; `done` runs later on the context's thread. Call only after the
    // previous upload delivered its result.
    void send(platform::PostRequest request, std::function<void(Result)> done);

    // Cuts a running upload short and waits for its thread; nothing is delivered and no
    // later upload starts. For the end of the process.
    void stop();

private:
    QObject* context_;
    std::atomic<bool> abort_{false};
    std::thread worker_;
};

}  // namespace tarnovel
