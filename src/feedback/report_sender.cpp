#include "feedback/report_sender.hpp"

#include <QMetaObject>

namespace tarnovel {

ReportSender::~ReportSender() { stop(); }

void ReportSender::stop() {
    abort_ = true;
    if (worker_.joinable()) worker_.join();
}

void ReportSender::send(platform::PostRequest request, std::function<void(Result)> done) {
    if (abort_) return;
    if (worker_.joinable()) worker_.join();  // it has delivered already: this returns at once
    worker_ = std::thread([this, request = std::move(request), done = std::move(done)]() mutable {
        Result result = platform::post(request, &abort_);
        if (abort_) return;
        // The context outlives this thread: its owner joins the thread before destroying it.
        QMetaObject::invokeMethod(
            context_, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
            Qt::QueuedConnection);
    });
}

}  // namespace tarnovel
