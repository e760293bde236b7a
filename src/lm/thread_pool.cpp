/*
 * Runs parallel loops on the calling thread plus workers that spin for a short time and then
 * sleep. runLoop publishes a loop by raising a generation number in the announcement. A worker
 * that sees the new generation records that it entered, takes part if the loop is not yet closed,
 * and records that it left. Item loops hand out indices from one shared counter. Range loops give
 * each thread a packed share, which it eats from the front while idle threads steal the back half
 * of the largest share. The caller works too, closes the loop, then waits only for workers whose
 * entry it saw.
 */
#include "lm/thread_pool.hpp"

#include <algorithm>
#include <chrono>
#include <immintrin.h>

namespace tarnovel {

namespace {

constexpr auto spinTime = std::chrono::microseconds(300);

std::uint64_t packRange(int begin, int end)
{
    // End goes in the high 32 bits and begin in the low ones, so [5, 9) packs to 9 << 32 | 5 and
    // one 64-bit compare-and-swap changes both.
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(end)) << 32 | static_cast<std::uint32_t>(begin);
}
int beginOf(std::uint64_t range) { return static_cast<int>(range & 0xFFFFFFFFu); }
int endOf(std::uint64_t range) { return static_cast<int>(range >> 32); }

}  // namespace

ThreadPool::ThreadPool(int threads)
    : shares_(std::make_unique<Share[]>(static_cast<std::size_t>(std::max(1, threads)))),
      presence_(std::make_unique<Presence[]>(static_cast<std::size_t>(std::max(1, threads))))
{
    // Thread 0 is the caller, so threads = 4 starts workers 1 to 3; a count below 1 is treated as
    // 1 and starts none.
    const int workerCount = std::max(1, threads) - 1;
    workers_.reserve(static_cast<std::size_t>(workerCount));
    for (int i = 1; i <= workerCount; ++i)
        workers_.emplace_back([this, i](std::stop_token stop) { workerLoop(i, stop); });
}

ThreadPool::~ThreadPool()
{
    stopping_.store(true);
    for (std::jthread& worker : workers_)
        worker.request_stop();
    // Changing wake_ before notifying makes a worker that read its old value return from wait.
    wake_.fetch_add(1);
    wake_.notify_all();
    workers_.clear();  // joins
}

void ThreadPool::runLoop(const Loop& loop)
{
    if (loop.count <= 0)
        return;
    // With no workers, or a single item, the loop runs inline; a ranges loop runs in pieces of
    // grain units, so runRanges(10, 4, ...) calls (0, 4), (4, 8), (8, 10).
    if (workers_.empty() || (!loop.ranges && loop.count == 1)) {
        const int step = loop.ranges ? std::max(1, loop.grain) : 1;
        for (int begin = 0; begin < loop.count; begin += step)
            loop.trampoline(loop.context, begin, std::min(loop.count, begin + step));
        return;
    }
    const int threads = threadCount();
    if (loop.ranges) {
        // With 10 units over 4 threads the starts are 0, 2, 5, 7 and 10, giving shares of 2, 3, 2
        // and 3 units.
        const auto start = [&](int t) { return static_cast<int>(static_cast<std::int64_t>(loop.count) * t / threads); };
        for (int t = 0; t < threads; ++t)
            shares_[static_cast<std::size_t>(t)].range.store(packRange(start(t), start(t + 1)),
                                                             std::memory_order_relaxed);
    } else {
        nextItem_.store(0, std::memory_order_relaxed);
    }
    Announcement& a = announcement_;
    const std::uint64_t generation = a.generation.load(std::memory_order_relaxed) + 1;
    a.loop = loop;
    a.loop.grain = std::max(1, loop.grain);
    // The shares, the counter and the loop are written before this store; workers read the
    // generation with acquire, so one that sees the new value also sees them.
    a.generation.store(generation, std::memory_order_seq_cst);
    // A sleeping worker raises sleepers_ before it checks the generation one last time. So either
    // that worker sees the new generation, or this thread sees it counted and wakes it.
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
        wake_.fetch_add(1, std::memory_order_seq_cst);
        wake_.notify_all();
    }
    takePart(0, a.loop);
    // Nobody joins from here on; whoever joined before is waited for. A worker stores its
    // entry and then reads `closed`, this thread the other way round, so at least one of the
    // two sees the other's store.
    a.closed.store(generation, std::memory_order_seq_cst);
    for (int w = 1; w < threads; ++w) {
        const Presence& p = presence_[static_cast<std::size_t>(w)];
        // A worker that has not entered is skipped; if it arrives later it finds the loop closed
        // and stays out.
        if (p.entered.load(std::memory_order_seq_cst) != generation)
            continue;
        for (int spins = 0; p.left.load(std::memory_order_acquire) != generation; ++spins) {
            if (spins < 4096)
                _mm_pause();
            else
                std::this_thread::yield();
        }
    }
}

void ThreadPool::takePart(int thread, const Loop& loop)
{
    if (loop.ranges) {
        workThroughShares(thread, loop);
        return;
    }
    for (int item = nextItem_.fetch_add(1, std::memory_order_relaxed); item < loop.count;
         item = nextItem_.fetch_add(1, std::memory_order_relaxed))
        loop.trampoline(loop.context, item, item + 1);
}

void ThreadPool::workThroughShares(int share, const Loop& loop)
{
    const int threads = threadCount();
    const int grain = loop.grain;
    std::atomic<std::uint64_t>& own = shares_[static_cast<std::size_t>(share)].range;
    while (true) {
        // Pieces from the front of the own share.
        std::uint64_t range = own.load(std::memory_order_acquire);
        while (beginOf(range) < endOf(range)) {
            const int begin = beginOf(range);
            // With the share [3, 10) and grain 4, this thread claims [3, 7) and leaves [7, 10).
            const int end = std::min(endOf(range), begin + grain);
            // Fails if a thief shrank the share meanwhile; the failed exchange reloads range and
            // the loop tries again.
            if (own.compare_exchange_weak(range, packRange(end, endOf(range)), std::memory_order_acq_rel)) {
                loop.trampoline(loop.context, begin, end);
                range = own.load(std::memory_order_acquire);
            }
        }
        // The back half of the largest share left (all of it when at most a piece is left)
        // becomes the own share. Thieves only change shares that are not empty, so nobody
        // else writes the own, empty one.
        while (true) {
            int victim = -1;
            int largest = 0;
            std::uint64_t seen = 0;
            for (int t = 0; t < threads; ++t) {
                const std::uint64_t r = shares_[static_cast<std::size_t>(t)].range.load(std::memory_order_acquire);
                if (endOf(r) - beginOf(r) > largest) {
                    largest = endOf(r) - beginOf(r);
                    victim = t;
                    seen = r;
                }
            }
            if (victim < 0)
                return;
            // The share [0, 10) with grain 4 splits at 5, and the thief takes [5, 10); with 4 or
            // fewer units left, the thief takes the whole share.
            const int middle = largest > grain ? beginOf(seen) + largest / 2 : beginOf(seen);
            if (shares_[static_cast<std::size_t>(victim)].range.compare_exchange_strong(
                    seen, packRange(beginOf(seen), middle), std::memory_order_acq_rel)) {
                own.store(packRange(middle, endOf(seen)), std::memory_order_release);
                break;
            }
        }
    }
}

void ThreadPool::workerLoop(int index, std::stop_token stop)
{
    Presence& presence = presence_[static_cast<std::size_t>(index)];
    Announcement& a = announcement_;
    std::uint64_t seen = 0;
    while (!stop.stop_requested()) {
        const std::uint64_t generation = a.generation.load(std::memory_order_acquire);
        if (generation != seen) {
            seen = generation;
            // A loop that closed before this worker came (it may have been descheduled for a
            // while) is left alone: its task may be gone.
            presence.entered.store(generation, std::memory_order_seq_cst);
            if (a.closed.load(std::memory_order_seq_cst) < generation)
                takePart(index, a.loop);
            // Stored even when the worker stayed out, because the caller may already be waiting on
            // it.
            presence.left.store(generation, std::memory_order_release);
            continue;
        }
        // Spin for a while: the next loop usually follows within microseconds.
        const auto deadline = std::chrono::steady_clock::now() + spinTime;
        bool changed = false;
        while (!changed && !stopping_.load(std::memory_order_relaxed)) {
            for (int i = 0; i < 64 && !changed; ++i) {
                _mm_pause();
                changed = a.generation.load(std::memory_order_acquire) != seen;
            }
            if (std::chrono::steady_clock::now() > deadline)
                break;
        }
        if (changed || stopping_.load())
            continue;
        // wake_ is read before the last generation check, so a wake-up that comes after this read
        // changes wake_ and the wait returns at once.
        const std::uint32_t wake = wake_.load(std::memory_order_seq_cst);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        if (a.generation.load(std::memory_order_seq_cst) == seen && !stopping_.load())
            wake_.wait(wake, std::memory_order_seq_cst);
        sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    }
}

}  // namespace tarnovel
