/*
 * A thread started in the constructor loops: it posts a task tagged with a rising generation
 * number, then waits up to the threshold for State::answered to reach that number. If the task has
 * not run by then, it calls onHang once and waits with no time limit until the task answers, and
 * then watching resumes. State lives in a shared_ptr, so tasks that run late still write to live
 * memory. The destructor sets stop, wakes the thread and joins it.
 */
#include "platform/crash/hang_watchdog.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarnovel::platform {

// Shared with the posted tasks, which may run after the watchdog is gone.
struct HangWatchdog::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::uint64_t answered = 0;
    bool stop = false;
};

// thread_ is declared last, so run() only starts once the threshold, poster, callback and state
// already exist.
HangWatchdog::HangWatchdog(std::chrono::duration<double> threshold, Poster poster, std::function<void()> onHang)
    : threshold_(threshold),
      poster_(std::move(poster)),
      onHang_(std::move(onHang)),
      state_(std::make_shared<State>()),
      thread_([this] { run(); }) {}

HangWatchdog::~HangWatchdog() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    thread_.join();
}

void HangWatchdog::run() {
    using Duration = std::chrono::steady_clock::duration;
    const auto threshold = std::chrono::duration_cast<Duration>(threshold_);
    // Check often enough that a hang is seen soon after the threshold, without busy posting.
    const auto pause = std::min<Duration>(threshold / 2, std::chrono::seconds(1));
    std::uint64_t generation = 0;
    std::unique_lock lock(state_->mutex);
    while (!state_->stop) {
        const std::uint64_t expected = ++generation;
        // The lock is released while posting, so a poster that runs the task at once can take the
        // mutex without deadlocking.
        lock.unlock();
        const bool posted = poster_([state = state_, expected] {
            {
                std::lock_guard answer(state->mutex);
                // max keeps the count from going back when an older task runs after a newer one.
                state->answered = std::max(state->answered, expected);
            }
            state->wake.notify_all();
        });
        lock.lock();
        if (!posted) {
            state_->wake.wait_for(lock, pause, [&] { return state_->stop; });
            continue;
        }
        const auto answered = [&] { return state_->stop || state_->answered >= expected; };
        if (!state_->wake.wait_for(lock, threshold, answered)) {
            lock.unlock();
            // onHang runs without the lock, so a task that answers in the meantime is not blocked.
            onHang_();
            lock.lock();
            state_->wake.wait(lock, answered);
        }
        state_->wake.wait_for(lock, pause, [&] { return state_->stop; });
    }
}

}  // namespace tarnovel::platform
