#pragma once

#include "platform/http/download_session.hpp"
#include "platform/update/update_feed.hpp"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>

namespace tarnovel::platform {

// Fetches the update feed into memory and reads it on a thread of its own, so that neither a
// slow server nor a hostile document holds up the event loop, and hands the feed's items (or
// the error) to the thread of this object. Only https addresses, or plain http to a loopback address,
// are fetched; no redirect leaves those either. One fetch at a time; a fetch that starts
// while one runs is refused.
class FeedFetcher final : public QObject {
    Q_OBJECT

public:
    using Result = UpdateFeed::ParseResult;
    using Completion = std::function<void(Result)>;

    explicit FeedFetcher(TransferOptions options = {}, QObject* parent = nullptr);
    // Abandons a running fetch: its completion is not called.
    ~FeedFetcher() override;

    bool isFetching() const { return running_ != nullptr; }
    // False when a fetch is running; `done` then is not called.
    bool fetch(const std::string& url, Completion done);

private:
    struct Run;
    const TransferOptions options_;
    std::shared_ptr<Run> running_;
};

}  // namespace tarnovel::platform
