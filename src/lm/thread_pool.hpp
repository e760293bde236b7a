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
//
// A decode step runs over a hundred loops of some microseconds each, so a loop must cost
// little beyond its items: the threads meet on the line that announces it and, at its end, on
// one line per worker, which the calling thread reads side by side; a thread starts on its
// own share of a ranges loop without claiming it first.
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
        runLoop({false, count, 1,
                 [](const void* context, int begin, int) { (*static_cast<const Task*>(context))(begin); }, &task});
    }

    // Calls task(begin, end) on pieces of at most `grain` units that together cover [0, units)
    // once, and returns when all have returned. Each thread works through a contiguous share of
    // its own, so it reads memory in one long run and its reads ahead stay in its own work; one
    // that runs out takes the back half of the largest share left, so a thread the machine
    // holds up delays only the piece it is on. Not reentrant, like run.
    template <typename Task>
    void runRanges(int units, int grain, const Task& task)
    {
        runLoop({true, units, grain,
                 [](const void* context, int begin, int end) { (*static_cast<const Task*>(context))(begin, end); },
                 &task});
    }

private:
    using Trampoline = void (*)(const void* context, int begin, int end);

    struct Loop {
        bool ranges = false;  // shares of units, or items claimed one at a time
        int count = 0;
        int grain = 1;
        Trampoline trampoline = nullptr;
        const void* context = nullptr;
    };

    // What the calling thread announces, on one line: the workers read it all at once.
    struct alignas(64) Announcement {
        std::atomic<std::uint64_t> generation{0};  // of the loop announced last
        std::atomic<std::uint64_t> closed{0};      // loops up to this one take no one new
        Loop loop;
    };

    // One thread's share of a ranges loop, [begin, end) packed as end << 32 | begin so that
    // its owner and a thief change it with one compare-and-swap. A cache line each, as the
    // owner updates it at every piece.
    struct alignas(64) Share {
        std::atomic<std::uint64_t> range{0};
    };

    // The loops a worker joined and left, which the calling thread waits on before it
    // returns; a line each, written only by its worker.
    struct alignas(64) Presence {
        std::atomic<std::uint64_t> entered{0};
        std::atomic<std::uint64_t> left{0};
    };

    void runLoop(const Loop& loop);
    void takePart(int thread, const Loop& loop);
    void workThroughShares(int share, const Loop& loop);
    void workerLoop(int index, std::stop_token stop);

    Announcement announcement_;
    alignas(64) std::atomic<int> nextItem_{0};
    alignas(64) std::atomic<std::uint32_t> wake_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stopping_{false};
    std::unique_ptr<Share[]> shares_;
    std::unique_ptr<Presence[]> presence_;
    std::vector<std::jthread> workers_;
};

}  // namespace tarnovel
