#include "lm/thread_pool.hpp"

#include <algorithm>
#include <chrono>
#include <immintrin.h>

namespace tarnovel {

namespace {

constexpr int itemBits = 20;
constexpr std::uint64_t itemMask = (1u << itemBits) - 1;
constexpr auto spinTime = std::chrono::microseconds(300);

std::uint64_t packRange(int begin, int end)
{
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(end)) << 32 | static_cast<std::uint32_t>(begin);
}
int beginOf(std::uint64_t range) { return static_cast<int>(range & 0xFFFFFFFFu); }
int endOf(std::uint64_t range) { return static_cast<int>(range >> 32); }

std::uint64_t generationOf(std::uint64_t cursor) { return cursor >> (2 * itemBits); }
int countOf(std::uint64_t cursor) { return static_cast<int>((cursor >> itemBits) & itemMask); }
int nextOf(std::uint64_t cursor) { return static_cast<int>(cursor & itemMask); }

}  // namespace

ThreadPool::ThreadPool(int threads) : shares_(std::make_unique<Share[]>(static_cast<std::size_t>(std::max(1, threads))))
{
    const int workerCount = std::max(1, threads) - 1;
    workers_.reserve(static_cast<std::size_t>(workerCount));
    for (int i = 0; i < workerCount; ++i)
        workers_.emplace_back([this](std::stop_token stop) { workerLoop(stop); });
}

ThreadPool::~ThreadPool()
{
    stopping_.store(true);
    for (std::jthread& worker : workers_)
        worker.request_stop();
    wake_.fetch_add(1);
    wake_.notify_all();
    workers_.clear();  // joins
}

// Claims one item of the loop `cursor` belongs to and runs it; false when none is left or the
// loop has moved on. A successful claim keeps the loop (and its task) alive until the item is
// counted as done, so the task may be read after the claim.
bool ThreadPool::claimAndRun(std::uint64_t cursor)
{
    while (nextOf(cursor) < countOf(cursor)) {
        if (cursor_.compare_exchange_weak(cursor, cursor + 1, std::memory_order_acq_rel)) {
            trampoline_(context_, nextOf(cursor));
            done_.fetch_add(1, std::memory_order_release);
            return true;
        }
    }
    return false;
}

void ThreadPool::runItems(int count, Trampoline trampoline, const void* context)
{
    if (count <= 0)
        return;
    if (workers_.empty() || count == 1) {
        for (int i = 0; i < count; ++i)
            trampoline(context, i);
        return;
    }
    for (int begin = 0; begin < count; begin += maxItems) {
        const int items = std::min(maxItems, count - begin);
        struct Slice {
            Trampoline trampoline;
            const void* context;
            int begin;
        } slice{trampoline, context, begin};
        trampoline_ = [](const void* sliceContext, int item) {
            const auto* s = static_cast<const Slice*>(sliceContext);
            s->trampoline(s->context, s->begin + item);
        };
        context_ = &slice;
        done_.store(0, std::memory_order_relaxed);
        const std::uint64_t generation = generationOf(cursor_.load(std::memory_order_relaxed)) + 1;
        const std::uint64_t cursor = (generation << (2 * itemBits)) | (static_cast<std::uint64_t>(items) << itemBits);
        cursor_.store(cursor, std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_seq_cst) > 0) {
            wake_.fetch_add(1, std::memory_order_seq_cst);
            wake_.notify_all();
        }
        std::uint64_t current = cursor;
        while (true) {
            current = cursor_.load(std::memory_order_acquire);
            if (!claimAndRun(current))
                break;
        }
        // Wait for items other threads still hold.
        for (int spins = 0; done_.load(std::memory_order_acquire) < items; ++spins) {
            if (spins < 4096)
                _mm_pause();
            else
                std::this_thread::yield();
        }
    }
}

void ThreadPool::runShares(int units, int grain, RangeTrampoline trampoline, const void* context)
{
    if (units <= 0)
        return;
    const int threads = threadCount();
    const auto shareStart = [&](int t) { return static_cast<int>(static_cast<std::int64_t>(units) * t / threads); };
    for (int t = 0; t < threads; ++t)
        shares_[static_cast<std::size_t>(t)].range.store(packRange(shareStart(t), shareStart(t + 1)),
                                                         std::memory_order_relaxed);
    struct Loop {
        ThreadPool* pool;
        int grain;
        RangeTrampoline trampoline;
        const void* context;
    } loop{this, std::max(1, grain), trampoline, context};
    // One item per share; whichever thread claims it works through it and then steals, so a
    // share whose thread never comes is taken by the others.
    runItems(
        threads,
        [](const void* loopContext, int share) {
            const auto* l = static_cast<const Loop*>(loopContext);
            l->pool->workThroughShares(share, l->grain, l->trampoline, l->context);
        },
        &loop);
}

void ThreadPool::workThroughShares(int share, int grain, RangeTrampoline trampoline, const void* context)
{
    const int threads = threadCount();
    std::atomic<std::uint64_t>& own = shares_[static_cast<std::size_t>(share)].range;
    while (true) {
        // Pieces from the front of the own share.
        std::uint64_t range = own.load(std::memory_order_acquire);
        while (beginOf(range) < endOf(range)) {
            const int begin = beginOf(range);
            const int end = std::min(endOf(range), begin + grain);
            if (own.compare_exchange_weak(range, packRange(end, endOf(range)), std::memory_order_acq_rel)) {
                trampoline(context, begin, end);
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
            const int middle = largest > grain ? beginOf(seen) + largest / 2 : beginOf(seen);
            if (shares_[static_cast<std::size_t>(victim)].range.compare_exchange_strong(
                    seen, packRange(beginOf(seen), middle), std::memory_order_acq_rel)) {
                own.store(packRange(middle, endOf(seen)), std::memory_order_release);
                break;
            }
        }
    }
}

void ThreadPool::workerLoop(std::stop_token stop)
{
    std::uint64_t seenGeneration = 0;
    while (!stop.stop_requested()) {
        std::uint64_t cursor = cursor_.load(std::memory_order_acquire);
        if (generationOf(cursor) != seenGeneration) {
            seenGeneration = generationOf(cursor);
            while (claimAndRun(cursor))
                cursor = cursor_.load(std::memory_order_acquire);
            continue;
        }
        // Spin for a while: the next loop usually follows within microseconds.
        const auto deadline = std::chrono::steady_clock::now() + spinTime;
        bool changed = false;
        while (!changed && !stopping_.load(std::memory_order_relaxed)) {
            for (int i = 0; i < 64 && !changed; ++i) {
                _mm_pause();
                changed = generationOf(cursor_.load(std::memory_order_acquire)) != seenGeneration;
            }
            if (std::chrono::steady_clock::now() > deadline)
                break;
        }
        if (changed || stopping_.load())
            continue;
        const std::uint32_t wake = wake_.load(std::memory_order_seq_cst);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        if (generationOf(cursor_.load(std::memory_order_seq_cst)) == seenGeneration && !stopping_.load())
            wake_.wait(wake, std::memory_order_seq_cst);
        sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    }
}

}  // namespace tarnovel
