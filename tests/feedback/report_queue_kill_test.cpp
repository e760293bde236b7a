#include "feedback/report_json.hpp"
#include "feedback/report_queue.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace tarnovel::testing {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A process killed at any moment of its submits leaves only whole reports in the queue: every
// file that a flush would send decodes as a report whose id is the one in its name.
TEST(ReportQueueKill, AKilledSubmitterLeavesOnlyWholeReports) {
    const fs::path queue = fs::temp_directory_path() / ("tarnovel-feedback-kill-" + std::to_string(::getpid()));
    fs::remove_all(queue);
    const std::string helper = std::string(TARNOVEL_BINARY_DIR) + "/tests/feedback/feedback_submit_loop";
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> lifetimeMs(0, 150);
    std::size_t seen = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::string folder = queue.string();
        char* args[] = {const_cast<char*>(helper.c_str()), folder.data(), nullptr};
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
        pid_t child = 0;
        const int spawned = ::posix_spawn(&child, helper.c_str(), &actions, nullptr, args, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        ASSERT_EQ(spawned, 0);
        // The kill comes at a random moment after start-up, while the submits run.
        pollfd wait{ready[0], POLLIN, 0};
        const bool started = ::poll(&wait, 1, 30'000) == 1;
        ::close(ready[0]);
        if (started) std::this_thread::sleep_for(std::chrono::milliseconds(lifetimeMs(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the submitter stopped on its own with " << status;
        ASSERT_TRUE(started) << "the submitter did not start";

        const auto files = ReportQueue::files(queue);
        if (!files) continue;  // killed before its first report
        for (const fs::path& file : *files) {
            const auto report = ReportJson::decode(readFile(file));
            ASSERT_TRUE(report.has_value()) << file;
            EXPECT_TRUE(file.filename().string().ends_with("-" + report->reportId + ".json")) << file;
        }
        // A kill between a report's rename and the trim after it leaves one over the cap,
        // which the next report's trim takes away.
        EXPECT_LE(files->size(), 201u);
        seen = std::max(seen, files->size());
    }
    EXPECT_GT(seen, 0u) << "no round got as far as a report";
    fs::remove_all(queue);
}

}  // namespace
}  // namespace tarnovel::testing
