// A download killed (SIGKILL) at random moments goes on after each restart from no further back
// than one checkpoint interval, and the install at the end matches the digest.
#include "model_test_support.hpp"
#include "platform/http/loopback_http_server.hpp"

#include <QTest>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

extern char** environ;

namespace tarnovel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checkpoint interval handed to the probe as its fourth argument and also used as the largest loss
// allowed at a restart: 256 × 1024 = 262,144 bytes, so after a kill at 1,000,000 bytes the next
// start must ask for a range beginning at 737,856 or later.
constexpr std::int64_t checkpointBytes = 256 * 1024;

class DownloadKillTest : public testing::ModelFolderTest {
protected:
    // Starts the probe as its own process, with argv[0] doubling as the executable path and the
    // environment inherited through environ. A failed spawn returns -1, which callers turn into a
    // failed ASSERT_GT rather than a signal sent to a bogus pid.
    pid_t launch(const std::string& url, const std::string& digest) {
        const std::string folder = at_.supportDirectory.string(), interval = std::to_string(checkpointBytes);
        const char* args[] = {TARNOVEL_DOWNLOAD_PROBE, folder.c_str(), url.c_str(), digest.c_str(), interval.c_str(),
                              nullptr};
        pid_t pid = -1;
        if (::posix_spawn(&pid, args[0], nullptr, nullptr, const_cast<char**>(args), environ) != 0) return -1;
        return pid;
    }
    // The transfer file's size is the progress the kill loop polls. Before the probe has created
    // the file, file_size reports an error and this returns -1, which is below every moment, so
    // the wait loop keeps polling.
    std::int64_t transferred() const {
        std::error_code error;
        const auto size = fs::file_size(at_.transferFile(), error);
        return error ? -1 : static_cast<std::int64_t>(size);
    }
};

// Reads N from a "bytes=N-" header. std::stoll stops at the '-', so "bytes=50000-" gives 50000. A
// request with no such header counts as starting at 0, which is how a fresh download shows up.
std::int64_t rangeStart(const testing::LoopbackHttpServer::Request& request) {
    const std::string range = request.header("range");
    return range.starts_with("bytes=") ? std::stoll(range.substr(6)) : 0;
}

TEST_F(DownloadKillTest, EachRestartGoesOnFromTheLastCheckpoint) {
    testing::ModelArchive archive;
    // 12 MiB of weights served at 8 MiB/s makes a full pass take about a second and a half, which
    // is slow enough for the 1 ms poll to stop the probe near each chosen byte count.
    archive.weights = testing::randomBytes(12 * 1024 * 1024, 21);
    const auto [bytes, digest] = archive.build(root_ / "fixture.aar");
    const auto size = static_cast<std::int64_t>(bytes.size());
    testing::LoopbackHttpServer server;
    testing::LoopbackHttpServer::Resource resource{bytes};
    resource.bytesPerSecond = 8 * 1024 * 1024;
    server.serve("/m.aar", resource);
    const std::string url = server.url("/m.aar");

    // Twenty moments spread over the download, as byte counts reached.
    std::mt19937 random(std::random_device{}());
    // Moments stay 5% away from either end. For a size S they are drawn from [S/20, S − S/20], so
    // no kill comes before the first bytes or after the last. Sorting them makes each kill come
    // after the point the previous run got to.
    std::uniform_int_distribution<std::int64_t> pick(size / 20, size - size / 20);
    std::vector<std::int64_t> moments(20);
    for (auto& moment : moments) moment = pick(random);
    std::sort(moments.begin(), moments.end());

    // atLastKill is the transfer size read just before the previous kill, and 0 before the first
    // one. largestLoss is the widest gap seen between that size and the next start's range offset;
    // it is printed at the end.
    std::int64_t atLastKill = 0, largestLoss = 0;
    // Each start first asks for the rest from its record: no further back than one interval.
    auto checkTheRestart = [&](std::size_t requestsBefore) {
        // Waits up to 20 s for the new process's first request. Indexing at requestsBefore picks
        // exactly that request, even if later requests from the same process have already arrived.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() > requestsBefore; }, 20000));
        const auto request = server.requests().at(requestsBefore);
        EXPECT_GE(rangeStart(request), atLastKill - checkpointBytes) << request.header("range");
        largestLoss = std::max(largestLoss, atLastKill - rangeStart(request));
        // If-Range is required only once more than one interval had reached disk. Below that, a
        // start from zero is still within the allowed loss, so no validator can be expected.
        if (atLastKill > checkpointBytes) EXPECT_EQ(request.header("if-range"), "\"v1\"");
    };
    for (std::size_t i = 0; i < moments.size(); ++i) {
        SCOPED_TRACE("kill " + std::to_string(i + 1) + " at " + std::to_string(moments[i]));
        const std::size_t requestsBefore = server.requests().size();
        const pid_t pid = launch(url, digest);
        ASSERT_GT(pid, 0);
        checkTheRestart(requestsBefore);
        // Bounds the poll. If the deadline passes first, atKill stays below the moment and the
        // ASSERT after the kill reports that the download did not get that far.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (transferred() < moments[i] && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        // The size is read before the signal. Bytes written between this read and the kill can
        // only move the resume point forward, and the check on the next start is a lower bound, so
        // they never make it fail.
        const std::int64_t atKill = transferred();
        ::kill(pid, SIGKILL);
        // The child is reaped before the asserts run. That way a failing ASSERT never leaves a
        // probe alive that could keep writing into the folder the next launch uses.
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_GE(atKill, moments[i]) << "the download did not get that far";
        // Tells a process that was killed apart from one that exited on its own, for example one
        // that finished or failed before its moment came.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the probe ended before the kill";
        atLastKill = atKill;
    }

    const std::size_t requestsBefore = server.requests().size();
    // The twenty-first start is left to run. It must resume from the last kill and exit with
    // status 0 after installing.
    const pid_t last = launch(url, digest);
    ASSERT_GT(last, 0);
    checkTheRestart(requestsBefore);
    int status = 0;
    ::waitpid(last, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the last start installs";
    std::printf("[ measured ] largest loss at a kill: %lld bytes (interval %lld)\n", static_cast<long long>(largestLoss),
                static_cast<long long>(checkpointBytes));
    // The installed weights must equal the generated bytes, and the partial and resume files must
    // be gone, after twenty interruptions.
    EXPECT_EQ(testing::readFile(at_.installedFolder() / "model.safetensors"), archive.weights);
    EXPECT_FALSE(fs::exists(at_.partialFile()));
    EXPECT_FALSE(fs::exists(at_.resumeFile()));
}

}  // namespace
}  // namespace tarnovel
