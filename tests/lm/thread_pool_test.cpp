#include "lm/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tarnovel {
namespace {

TEST(ThreadPoolTest, RunsEveryItemExactlyOnceInLoopAfterLoop)
{
    for (const int threads : {1, 2, 8}) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.threadCount(), threads);
        for (const int count : {0, 1, 3, 64, 1000}) {
            for (int round = 0; round < 50; ++round) {
                std::vector<std::atomic<int>> calls(static_cast<std::size_t>(count));
                pool.run(count, [&](int item) { calls[static_cast<std::size_t>(item)].fetch_add(1); });
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(calls[static_cast<std::size_t>(i)].load(), 1)
                        << threads << " threads, " << count << " items, round " << round << ", item " << i;
            }
        }
    }
}

TEST(ThreadPoolTest, WorkersThatFellAsleepWakeForTheNextLoop)
{
    ThreadPool pool(4);
    std::atomic<int> total{0};
    pool.run(16, [&](int) { total.fetch_add(1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // well past the spinning time
    std::vector<std::atomic<bool>> seen(64);
    pool.run(64, [&](int item) {
        total.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seen[static_cast<std::size_t>(item)] = true;
    });
    EXPECT_EQ(total.load(), 80);
    for (const auto& flag : seen)
        EXPECT_TRUE(flag.load());
}

TEST(ThreadPoolTest, ALoopWaitsForItemsOtherThreadsStillHold)
{
    ThreadPool pool(3);
    std::atomic<int> finished{0};
    pool.run(6, [&](int item) {
        std::this_thread::sleep_for(std::chrono::milliseconds(item % 2 == 0 ? 30 : 1));
        finished.fetch_add(1);
    });
    EXPECT_EQ(finished.load(), 6);
}

// Loops of both kinds, each too short for every worker to come in time: a worker that comes
// late must find the loop that is running, never one that ended.
TEST(ThreadPoolTest, ShortLoopsOfBothKindsInTurnEachCoverTheirOwnItems)
{
    ThreadPool pool(8);
    for (int round = 0; round < 3000; ++round) {
        const int count = 1 + round % 5;
        std::vector<int> calls(static_cast<std::size_t>(count));  // plain: written by one thread each
        if (round % 2 == 0) {
            pool.run(count, [&](int item) { ++calls[static_cast<std::size_t>(item)]; });
        } else {
            pool.runRanges(count, 1, [&](int begin, int end) {
                for (int u = begin; u < end; ++u)
                    ++calls[static_cast<std::size_t>(u)];
            });
        }
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(calls[static_cast<std::size_t>(i)], 1) << "round " << round << ", item " << i;
    }
}

// Every unit in exactly one piece and no piece longer than the grain: shares that divide
// evenly and unevenly, fewer units than threads, nothing to do, a grain beyond a share.
TEST(ThreadPoolTest, RangesCoverEveryUnitOnceInPiecesOfAtMostTheGrain)
{
    struct Case {
        int threads, units, grain;
    };
    const Case cases[] = {{1, 10, 3}, {2, 0, 4}, {3, 2, 1}, {4, 1000, 7}, {8, 5, 2}, {8, 18992, 16}, {8, 64, 1000}};
    for (const Case& c : cases) {
        ThreadPool pool(c.threads);
        for (int round = 0; round < 20; ++round) {
            std::vector<std::atomic<int>> calls(static_cast<std::size_t>(c.units));
            std::atomic<int> badPieces{0};
            pool.runRanges(c.units, c.grain, [&](int begin, int end) {
                if (begin < 0 || begin >= end || end > c.units || end - begin > c.grain) {
                    badPieces.fetch_add(1);
                    return;
                }
                for (int u = begin; u < end; ++u)
                    calls[static_cast<std::size_t>(u)].fetch_add(1);
            });
            ASSERT_EQ(badPieces.load(), 0) << c.threads << " threads, " << c.units << " units, grain " << c.grain;
            for (int u = 0; u < c.units; ++u)
                ASSERT_EQ(calls[static_cast<std::size_t>(u)].load(), 1)
                    << c.threads << " threads, " << c.units << " units, grain " << c.grain << ", unit " << u;
        }
    }
}

// The thread on the piece with unit 0 waits there until every other unit is done, which only
// happens if the others take over the rest of its share.
TEST(ThreadPoolTest, OtherThreadsTakeOverTheShareOfAThreadThatIsHeldUp)
{
    ThreadPool pool(4);
    constexpr int units = 400;
    std::vector<std::atomic<int>> calls(units);
    std::atomic<int> done{0};
    std::atomic<bool> timedOut{false};
    pool.runRanges(units, 2, [&](int begin, int end) {
        if (begin == 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (done.load() < units - (end - begin) && !timedOut) {
                timedOut = std::chrono::steady_clock::now() > deadline;
                std::this_thread::yield();
            }
        }
        for (int u = begin; u < end; ++u)
            calls[static_cast<std::size_t>(u)].fetch_add(1);
        done.fetch_add(end - begin);
    });
    EXPECT_FALSE(timedOut.load());
    for (int u = 0; u < units; ++u)
        EXPECT_EQ(calls[static_cast<std::size_t>(u)].load(), 1) << "unit " << u;
}

}  // namespace
}  // namespace tarnovel
