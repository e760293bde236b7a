#pragma once

#include "platform/crash/crash_dsn.hpp"
#include "platform/crash/crash_transport.hpp"

#include <atomic>
#include <chrono>

namespace tarnovel::platform {

// Posts envelopes with libcurl to the address's envelope endpoint, with the auth header.
// https only (plain http only to a loopback address), no redirects, no proxy for loopback,
// bounded connect and transfer times.
class CurlCrashTransport final : public CrashTransport {
public:
    struct Timeouts {
        std::chrono::milliseconds connect{5000};
        std::chrono::milliseconds transfer{15000};
    };

    CurlCrashTransport(CrashDsn dsn, Timeouts timeouts);
    PostResult post(const std::string& envelope) override;
    void abort() override { aborted_ = true; }

private:
    CrashDsn dsn_;
    Timeouts timeouts_;
    std::atomic<bool> aborted_{false};
};

}  // namespace tarnovel::platform
