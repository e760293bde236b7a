#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "engine/main_executor.hpp"

namespace tarnovel {

// A plain main loop for programs without an event loop of their own: tasks posted from any
// thread run on the thread that turns the loop.
class RunLoop final : public MainExecutor {
public:
    RunLoop() = default;
    // Runs what is still queued, so that work handed back to the loop is never dropped.
    ~RunLoop() override;
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    void post(std::function<void()> task) override;

    // Runs posted tasks, waiting for new ones, until `finished` answers true (it is asked
    // before each wait, on the loop's thread).
    void runUntil(const std::function<bool()>& finished);

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace tarnovel
