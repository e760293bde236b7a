#include "lm/thread_pool.hpp"

#include <algorithm>
#include <chrono>
#include <immintrin.h>

namespace tarnovel {

namespace {

constexpr int itemBits = 20;
constexpr std::uint64_t itemMask = (1u << itemBits) - 1;
constexpr auto spinTime = std::chrono::microseconds(300);

std::uint64_t generationOf(std::uint64_t cursor) { return cursor >> (2 * itemBits); }
int countOf(std::uint64_t cursor) { return static_cast<int>((cursor >> itemBits) & itemMask); }
int nextOf(std::uint64_t cursor) { return static_cast<int>(cursor & itemMask); }

}  // namespace

ThreadPool::ThreadPool(int threads)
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
