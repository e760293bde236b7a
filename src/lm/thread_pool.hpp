#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace tarnovel {

// Runs the items of one parallel loop on the calling thread and `threads - 1` workers.
// Idle workers spin briefly, then sleep, so a busy machine (other processes on every core)
// slows a loop down in proportion instead of stalling it; items are claimed one at a time,
// so a worker that is not scheduled only delays the items it already holds.
class ThreadPool final {
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threadCount() const { return static_cast<int>(workers_.size()) + 1; }

    // Calls task(i) for every i in [0, count) and returns when all have returned. Not
    // reentrant: one loop at a time, from one thread.
    template <typename Task>
    void run(int count, const Task& task)
    {
        runItems(count, [](const void* context, int item) { (*static_cast<const Task*>(context))(item); }, &task);
    }

    static constexpr int maxItems = (1 << 20) - 1;

private:
    using Trampoline = void (*)(const void* context, int item);

    void runItems(int count, Trampoline trampoline, const void* context);
    void workerLoop(std::stop_token stop);
    bool claimAndRun(std::uint64_t cursor);

    // generation (24 bits) | item count (20 bits) | next item (20 bits)
    std::atomic<std::uint64_t> cursor_{0};
    std::atomic<int> done_{0};
    std::atomic<std::uint32_t> wake_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stopping_{false};
    Trampoline trampoline_ = nullptr;
    const void* context_ = nullptr;
    std::vector<std::jthread> workers_;
};

}  // namespace tarnovel
