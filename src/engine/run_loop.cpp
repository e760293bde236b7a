#include "engine/run_loop.hpp"

#include <utility>

namespace tarnovel {

RunLoop::~RunLoop() {
    while (true) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

void RunLoop::post(std::function<void()> task) {
    // Notified under the lock: once the loop can take the task, the poster no longer touches
    // the loop, which may then end (and be destroyed) as soon as the task has run.
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_one();
}

void RunLoop::runUntil(const std::function<bool()>& finished) {
    while (!finished()) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            posted_.wait(lock, [&] { return !tasks_.empty(); });
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace tarnovel
