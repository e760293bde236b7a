#pragma once

#include "platform/crash/crash_error.hpp"
#include "platform/crash/crash_event.hpp"
#include "platform/crash/crash_options.hpp"
#include "platform/crash/crash_transport.hpp"
#include "platform/crash/envelope_queue.hpp"
#include "platform/crash/hang_watchdog.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tarnovel::platform {

// The crash-report client. Events are stored in the on-disk queue by a worker thread (after
// the before-send hook) and posted from there; what cannot be sent now stays queued for the
// next round or the next start. It collects no user data of its own: no messages or texts it
// was not given, no stack memory, no minidumps, no file paths, no host name.
//
// A fatal signal leaves a crash marker (see CrashMarker); the next client started on the same
// state folder reports `crashedLastRun` and sends a fatal event for it.
class CrashClient final {
public:
    using StartResult = std::variant<std::unique_ptr<CrashClient>, CrashError>;

    // `transport` defaults to libcurl posting to the address's envelope endpoint.
    static StartResult start(CrashOptions options, std::unique_ptr<CrashTransport> transport = nullptr);
    ~CrashClient();
    CrashClient(const CrashClient&) = delete;
    CrashClient& operator=(const CrashClient&) = delete;

    // Stops reporting: a running transfer is aborted (its envelope stays queued on disk),
    // events not yet stored are stored, the crash handlers and the watchdog are removed.
    void close();
    // Waits until everything captured so far has been offered to the service, at most
    // `timeout`. True when nothing is left unsent.
    bool flush(std::chrono::duration<double> timeout);
    bool crashedLastRun() const { return crashedLastRun_; }

    void setTag(const std::string& key, const std::string& value);
    void addBreadcrumb(Breadcrumb breadcrumb);
    // Adds the identifier, the time (when unset), release, distribution, environment, the
    // scope's tags (the event's own win), the kept breadcrumbs and the contexts.
    void capture(CrashEvent event);

    // The operating system and the machine's architecture (never its name).
    static std::map<std::string, CrashValues, std::less<>> systemContexts();

private:
    struct Pending {
        CrashEvent event;
        std::filesystem::path markerToRemove;  // the crash marker the event reports, if any
    };

    CrashClient(CrashOptions options, std::unique_ptr<CrashTransport> transport);
    // What `capture` adds to every event, the fatal event of a crash marker included.
    CrashEvent filled(CrashEvent event) const;
    void run();
    void storeAll(std::vector<Pending> items);
    bool sendQueued();
    CrashClock::time_point now() const;
    void reportHang();

    CrashOptions options_;
    std::unique_ptr<CrashTransport> transport_;
    EnvelopeQueue queue_;
    std::filesystem::path markerFile_;
    bool crashedLastRun_ = false;
    bool ownsCrashHandlers_ = false;

    mutable std::mutex scopeMutex_;
    std::map<std::string, std::string, std::less<>> tags_;
    std::deque<Breadcrumb> breadcrumbs_;

    std::mutex workMutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    std::vector<Pending> inbox_;
    bool sendRequested_ = false;
    bool busy_ = false;
    bool lastRoundFailed_ = false;
    bool stopping_ = false;
    bool closed_ = false;
    std::thread worker_;
    std::unique_ptr<HangWatchdog> watchdog_;
};

}  // namespace tarnovel::platform
