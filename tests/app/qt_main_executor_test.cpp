/*
 * Tests that QtMainExecutor runs posted tasks later on the main thread, in posting order,
 * including tasks posted from another thread.
 */
#include "app/qt_main_executor.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <thread>
#include <vector>

namespace tarnovel {
namespace {

TEST(QtMainExecutor, RunsTasksFromAnyThreadOnTheMainThreadInOrder) {
    int argc = 1;
    char name[] = "qt_main_executor_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QtMainExecutor executor;

    const auto mainThread = std::this_thread::get_id();
    std::vector<int> order;
    bool allOnMain = true;
    auto record = [&](int n) {
        return [&, n] {
            allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
            order.push_back(n);
        };
    };
    executor.post(record(1));
    // Joining before the loop turns makes all three posts happen first, so the order checked is
    // the posting order.
    std::thread([&] {
        executor.post(record(2));
        executor.post(record(3));
    }).join();
    EXPECT_TRUE(order.empty()) << "posting never runs a task at once";

    QElapsedTimer clock;
    clock.start();
    while (order.size() < 3 && clock.elapsed() < 5000) QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(allOnMain);
}

}  // namespace
}  // namespace tarnovel
