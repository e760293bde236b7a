#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnovel::platform {

// One X target that we offer, with its bytes. Shared: a large transfer still running keeps
// the bytes it sends after the contents changed.
struct ServedType {
    std::string target;
    std::shared_ptr<const std::string> bytes;
};

// A request of another client for what we own: for data, or only for the list of targets.
struct ClipboardRequest {
    std::uint32_t requestor = 0;   // the window it asked for
    std::optional<pid_t> process;  // its client's process, where the server can tell
    std::chrono::steady_clock::time_point when;
    bool data = true;  // false for TARGETS and TIMESTAMP
};

// Owns the CLIPBOARD selection through an X connection of its own and answers every request
// on a thread of its own, at once, whatever the main thread is doing (an application that
// copies reads the clipboard first, and waits seconds for an owner that does not answer).
// It answers TARGETS, TIMESTAMP, MULTIPLE and each offered target, sends large data in
// chunks (INCR), refuses anything else, and stops owning on SelectionClear. Every claim is
// made with the server's current time, so that it is never ignored as older than the last
// owner's. Shares only plain data with the thread that calls it, under a mutex.
class X11ClipboardServer final {
public:
    using Clock = std::chrono::steady_clock;
    // How long a claim may wait for the server's answer.
    static constexpr std::chrono::milliseconds claimWait{1000};
    // How long a clipboard manager that has begun fetching may pause between its reads.
    static constexpr std::chrono::milliseconds fetchPause{1000};
    // A large transfer whose reader has taken nothing for this long is dropped.
    static constexpr std::chrono::milliseconds transferIdle{5000};

    // Connected to the display of DISPLAY, for the selection named `selection` (PRIMARY for
    // the primary selection); none without an X server.
    static std::unique_ptr<X11ClipboardServer> open(const char* selection = "CLIPBOARD");
    ~X11ClipboardServer();
    X11ClipboardServer(const X11ClipboardServer&) = delete;
    X11ClipboardServer& operator=(const X11ClipboardServer&) = delete;

    // Offers `types` as the clipboard; whether we own it now.
    bool claim(std::vector<ServedType> types);
    // Leaves the clipboard without an owner (whoever owned it); whether that took.
    bool release();
    // Whether we own the clipboard.
    bool owns() const;
    // The requests since the last claim, oldest first.
    std::vector<ClipboardRequest> requestsSinceClaim() const;

    // Whether two windows were made by the same X client.
    bool sameClient(std::uint32_t a, std::uint32_t b) const;
    // The process of the client that made `window`, where the server can tell (X-Resource).
    std::optional<pid_t> processOf(std::uint32_t window);

    // Asks the clipboard manager, where one runs and we own the clipboard, to keep the
    // contents (SAVE_TARGETS of CLIPBOARD_MANAGER), and waits until it reports back, has
    // asked for every target, has asked for nothing for `quiet` (`fetchPause` once it has
    // begun), or `bound` has passed; then leaves the clipboard to it.
    // Whether a manager was asked.
    bool handOverToManager(std::chrono::milliseconds bound, std::chrono::milliseconds quiet);

    // For `bound` from now: should the X client that made `byClientOf`, or its process, take
    // the clipboard, what we offer now (or an empty clipboard, when we own nothing) is put
    // back at once, one time. Any claim or release ends it.
    void reclaimFrom(std::uint32_t byClientOf, std::chrono::milliseconds bound);

private:
    struct State;
    explicit X11ClipboardServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tarnovel::platform
