#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace tarnovel::platform {

// Watches a thread with an event loop (the main thread) from a thread of its own: it posts a
// small task to it now and then and reports a hang when the task has not run within the
// threshold. One hang is reported once; watching resumes when the thread answers again.
class HangWatchdog final {
public:
    // Runs the task on the watched thread later; false when it cannot be posted (no event
    // loop yet), which is not counted as a hang.
    using Poster = std::function<bool(std::function<void()>)>;

    HangWatchdog(std::chrono::duration<double> threshold, Poster poster, std::function<void()> onHang);
    ~HangWatchdog();
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

private:
    struct State;
    void run();

    std::chrono::duration<double> threshold_;
    Poster poster_;
    std::function<void()> onHang_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace tarnovel::platform
