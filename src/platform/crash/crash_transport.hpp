#pragma once

#include <string>

namespace tarnovel::platform {

// What became of one envelope.
enum class PostResult {
    sent,        // accepted: forget it
    rejected,    // refused for good (malformed, too large): forget it
    retryLater,  // no answer, a server error or rate limiting: keep it for later
};

// Carries envelopes to the reporting service. Called from the client's worker thread only;
// `abort` may be called from any thread and makes a running and every later post give up.
class CrashTransport {
public:
    virtual ~CrashTransport() = default;
    virtual PostResult post(const std::string& envelope) = 0;
    virtual void abort() = 0;
};

}  // namespace tarnovel::platform
