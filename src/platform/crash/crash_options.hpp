#pragma once

#include "platform/crash/crash_event.hpp"
#include "platform/crash/curl_crash_transport.hpp"
#include "platform/crash/hang_watchdog.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tarnovel::platform {

// Called with every event before it is stored and sent; none drops the event.
using BeforeSend = std::function<std::optional<CrashEvent>(CrashEvent)>;
// Called with every breadcrumb before it is kept; none drops the breadcrumb.
using BeforeBreadcrumb = std::function<std::optional<Breadcrumb>(Breadcrumb)>;

struct CrashOptions {
    std::string dsn;
    std::string release;
    std::string dist;
    std::string environment;

    // This client attaches no personal data and has no automatic instrumentation, tracing or
    // automatic breadcrumbs; asking for any of them makes `start` fail with unsupportedOption.
    bool sendDefaultPii = false;
    bool enableSwizzling = false;
    bool enableAutoPerformanceTracing = false;
    bool enableNetworkTracking = false;
    bool enableNetworkBreadcrumbs = false;
    bool enableFileIOTracing = false;
    bool enableCaptureFailedHTTPRequests = false;
    bool enableAutoBreadcrumbs = false;
    double tracesSampleRate = 0;

    bool enableAppHangTracking = false;
    std::chrono::duration<double> appHangTimeout{2.0};
    std::size_t maxBreadcrumbs = 100;
    BeforeSend beforeSend;
    BeforeBreadcrumb beforeBreadcrumb;

    // Where unsent envelopes and the crash marker are kept.
    std::filesystem::path stateFolder;
    std::size_t maxQueuedEnvelopes = 30;
    // Posts a task to the main thread; needed for hang tracking.
    HangWatchdog::Poster mainThreadPoster;
    // Sent with every event (operating system, machine); see CrashClient::systemContexts.
    std::map<std::string, CrashValues, std::less<>> contexts;
    bool installCrashHandlers = true;
    CurlCrashTransport::Timeouts timeouts;
    // For tests: the time of events and breadcrumbs, and the event identifiers.
    std::function<CrashClock::time_point()> clock;
    std::function<std::string()> makeEventId;
};

}  // namespace tarnovel::platform
