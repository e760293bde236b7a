#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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

    // Calls task(begin, end) on pieces of at most `grain` units that together cover [0, units)
    // once, and returns when all have returned. Each thread works through a contiguous share of
    // its own, so it reads memory in one long run and its reads ahead stay in its own work; one
    // that runs out takes the back half of the largest share left, so a thread the machine
    // holds up delays only the piece it is on. Not reentrant, like run.
    template <typename Task>
    void runRanges(int units, int grain, const Task& task)
    {
        runShares(units, grain,
                  [](const void* context, int begin, int end) { (*static_cast<const Task*>(context))(begin, end); },
                  &task);
    }

    static constexpr int maxItems = (1 << 20) - 1;

private:
    using Trampoline = void (*)(const void* context, int item);
    using RangeTrampoline = void (*)(const void* context, int begin, int end);

    // One thread's share of a runRanges loop, [begin, end) packed as end << 32 | begin so that
    // its owner and a thief change it with one compare-and-swap. A cache line each, as the
    // owner updates it at every piece.
    struct alignas(64) Share {
        std::atomic<std::uint64_t> range{0};
    };

    void runItems(int count, Trampoline trampoline, const void* context);
    void runShares(int units, int grain, RangeTrampoline trampoline, const void* context);
    void workThroughShares(int share, int grain, RangeTrampoline trampoline, const void* context);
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
    std::unique_ptr<Share[]> shares_;
    std::vector<std::jthread> workers_;
};

}  // namespace tarnovel
