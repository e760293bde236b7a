#include "platform/crash/hang_watchdog.hpp"

#include "platform/crash/crash_client.hpp"
#include "platform/crash/crash_test_support.hpp"
#include "platform/crash/loopback_endpoint.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tarnovel::platform {
namespace {

using namespace std::chrono_literals;

// A thread with a task queue standing in for the main thread's event loop; `block` keeps it
// busy the way a long call on the main thread would.
class EventLoopThread {
public:
    EventLoopThread() : thread_([this] { run(); }) {}
    ~EventLoopThread() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    bool post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_all();
        return true;
    }
    void block(std::chrono::milliseconds duration) {
        post([duration] { std::this_thread::sleep_for(duration); });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
            if (stop_) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
    std::thread thread_;
};

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(HangWatchdog, ReportsABlockedThreadOncePerHang) {
    EventLoopThread loop;
    std::atomic<int> hangs{0};
    HangWatchdog watchdog(150ms, [&](std::function<void()> task) { return loop.post(std::move(task)); },
                          [&] { ++hangs; });
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(hangs, 0);  // answering in time

    // One long block: one report, not one per threshold.
    std::atomic<bool> released{false};
    loop.post([&] { std::this_thread::sleep_for(700ms); released = true; });
    ASSERT_TRUE(waitFor([&] { return released.load(); }, 5s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(hangs, 1);

    // Watching resumes after the thread answered: the next block is a new hang.
    loop.block(400ms);
    EXPECT_TRUE(waitFor([&] { return hangs == 2; }, 5s));
}

TEST(HangWatchdog, NothingPostedIsNotAHang) {
    std::atomic<int> hangs{0}, attempts{0};
    {
        HangWatchdog watchdog(50ms, [&](std::function<void()>) { ++attempts; return false; }, [&] { ++hangs; });
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_GE(attempts, 2);
    EXPECT_EQ(hangs, 0);
}

TEST(HangWatchdog, TheClientSendsAnEventForAHang) {
    EventLoopThread loop;
    testing::LoopbackEndpoint endpoint;
    testing::TempFolder folder;
    CrashOptions options;
    options.dsn = endpoint.dsn();
    options.stateFolder = folder.path();
    options.installCrashHandlers = false;
    options.enableAppHangTracking = true;
    options.appHangTimeout = 100ms;
    options.mainThreadPoster = [&](std::function<void()> task) { return loop.post(std::move(task)); };
    auto client = testing::startClient(options);
    ASSERT_TRUE(client);
    loop.block(300ms);
    ASSERT_TRUE(endpoint.waitForRequests(1, 5s));
    client->close();
    const std::string body = endpoint.requests()[0].body;
    const auto event = nlohmann::json::parse(body.substr(body.find('\n', body.find('\n') + 1) + 1));
    EXPECT_EQ(event["level"], "error");
    EXPECT_EQ(event["exception"]["values"][0]["type"], "App Hanging");
    EXPECT_EQ(event["exception"]["values"][0]["value"], "App hanging for at least 100 ms.");
    EXPECT_EQ(endpoint.requests().size(), 1u);
}

}  // namespace
}  // namespace tarnovel::platform
