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

}  // namespace
}  // namespace tarnovel
