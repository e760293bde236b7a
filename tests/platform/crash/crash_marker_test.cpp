/*
 * Checks crash reporting across runs: runChild forks, starts a CrashClient with its signal
 * handlers in the child and runs a body that crashes, the handler leaves a crash-marker file in
 * the state folder, and the next client started on that folder reports it once as a fatal event
 * carrying the crashed run's release and time. Other tests feed hand-made markers (cut short, odd
 * values, a link, a FIFO, an oversized file) to CrashMarker::read and to a starting client, check
 * that closing a client restores the default handlers, and that the handler never writes through a
 * link.
 */
#include "platform/crash/crash_marker.hpp"

#include "platform/crash/crash_client.hpp"
#include "platform/crash/crash_test_support.hpp"
#include "platform/crash/loopback_endpoint.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>

namespace tarnovel::platform {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackEndpoint;
using testing::TempFolder;
using testing::startClient;

// installCrashHandlers stays at its default, which installs the handlers, as the clean-run test
// confirms.
CrashOptions childOptions(const TempFolder& folder) {
    CrashOptions options;
    options.dsn = "http://public@127.0.0.1:9/42";  // the child never sends anything
    options.release = "com.tarnovel.Tarnovel@9.9+crashed";
    options.stateFolder = folder.path();
    return options;
}

// Runs `body` in a child process with the client started and its crash handlers installed;
// returns the child's wait status.
int runChild(const TempFolder& folder, const std::function<void()>& body) {
    // The crash ends only the forked child, and the handlers installed there never touch the test
    // process.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A core limit of 0 keeps crashing children from leaving core dumps.
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        auto started = CrashClient::start(childOptions(folder));
        // Exit code 90 tells a failed start apart from the crash under test; _exit skips the
        // at-exit work inherited from the test process.
        if (!std::holds_alternative<std::unique_ptr<CrashClient>>(started)) ::_exit(90);
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

#pragma GCC diagnostic ignored "-Winfinite-recursion"
// Each frame holds a 4096-byte volatile array and the addition after the call keeps it from being
// a tail call, so the stack grows until SIGSEGV.
int overflow(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return overflow(depth + 1) + frame[0];
}

TEST(CrashMarker, AFatalSignalEndsTheRunAndTheNextStartReportsIt) {
    struct Case {
        const char* name;
        std::function<void()> crash;
        int signal;
    };
    const Case cases[] = {
        {"null write", [] { *static_cast<volatile int*>(nullptr) = 1; }, SIGSEGV},
        {"stack overflow", [] { std::exit(overflow(0)); }, SIGSEGV},
        {"abort", [] { std::abort(); }, SIGABRT},
        {"trap", [] { __builtin_trap(); }, SIGILL},
        {"division by zero",
         [] {
             // Volatile operands keep the division from being folded at compile time, so it
             // happens at run time.
             volatile int dividend = 7, zero = 0;
             std::exit(dividend / zero);
         },
         SIGFPE},
        {"bus error", [] { ::raise(SIGBUS); }, SIGBUS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const int status = runChild(folder, c.crash);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
        // After the handler writes the marker, the child still dies of the original signal.
        EXPECT_EQ(WTERMSIG(status), c.signal);  // the signal still ends the program

        const auto record = CrashMarker::read(folder.path() / "crash-marker");
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->signal, c.signal);
        EXPECT_EQ(record->release, "com.tarnovel.Tarnovel@9.9+crashed");
        // The recorded time lies within 30 s of now.
        EXPECT_LT(std::chrono::abs(record->time - CrashClock::now()), 30s);

        LoopbackEndpoint endpoint;
        CrashOptions options = childOptions(folder);
        options.dsn = endpoint.dsn();
        options.release = "com.tarnovel.Tarnovel@10.0+next";
        options.dist = "next";
        options.environment = "production";
        options.contexts = {{"os", {{"name", std::string("Linux")}}}};
        {
            auto client = startClient(options);
            ASSERT_TRUE(client);
            // The next start on the same folder finds the marker and queues its report.
            EXPECT_TRUE(client->crashedLastRun());
            ASSERT_TRUE(client->flush(5s));
        }
        ASSERT_EQ(endpoint.requests().size(), 1u);
        const std::string body = endpoint.requests()[0].body;
        const auto header = nlohmann::json::parse(body.substr(0, body.find('\n')));
        const auto event = nlohmann::json::parse(body.substr(body.find('\n', body.find('\n') + 1) + 1));
        EXPECT_EQ(event["level"], "fatal");
        // Filled in like every other event, but with the crashed run's release and time.
        ASSERT_TRUE(event["event_id"].is_string());
        EXPECT_TRUE(std::regex_match(event["event_id"].get<std::string>(), std::regex("[0-9a-f]{32}")))
            << event["event_id"];
        EXPECT_EQ(header["event_id"], event["event_id"]);
        // Release comes from the marker, while dist, environment and contexts come from the
        // current run's options.
        EXPECT_EQ(event["release"], "com.tarnovel.Tarnovel@9.9+crashed");
        EXPECT_EQ(event["dist"], "next");
        EXPECT_EQ(event["environment"], "production");
        EXPECT_EQ(event["contexts"], (nlohmann::json{{"os", {{"name", "Linux"}}}}));
        // The marker keeps whole seconds, so the timestamp is the recorded time truncated to
        // seconds.
        EXPECT_EQ(event["timestamp"],
                  std::chrono::duration_cast<std::chrono::seconds>(record->time.time_since_epoch()).count());
        const auto& exception = event["exception"]["values"][0];
        EXPECT_EQ(exception["type"], CrashMarker::signalName(c.signal));
        EXPECT_EQ(exception["mechanism"]["handled"], false);
        EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["number"], c.signal);

        // Reported once: the start after that sees a clean last run.
        auto again = startClient(options);
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->crashedLastRun());
    }
}

TEST(CrashMarker, ACleanRunLeavesNoMarkerAndClosingPutsTheOldHandlersBack) {
    TempFolder folder;
    // An empty body exits with 0, and a normal exit leaves no marker behind.
    const int status = runChild(folder, [] {});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(CrashMarker::read(folder.path() / "crash-marker"));

    CrashOptions options = childOptions(folder);
    auto client = startClient(options);
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->crashedLastRun());
    EXPECT_TRUE(CrashMarker::installed());
    // One set of handlers per process.
    auto second = CrashClient::start(options);
    ASSERT_TRUE(std::holds_alternative<CrashError>(second));
    // The first client still holds the handlers, so a second start is refused.
    EXPECT_EQ(std::get<CrashError>(second), CrashError::alreadyRunning);

    client->close();
    EXPECT_FALSE(CrashMarker::installed());
    struct sigaction current {};
    ::sigaction(SIGSEGV, nullptr, &current);
    // After close, SIGSEGV is back to the default disposition the test process had.
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST(CrashMarker, AMarkerCutShortStillCountsAsACrash) {
    TempFolder folder;
    // "signal=1" without line end or time still counts, and an empty file counts too, with signal
    // 0.
    std::ofstream(folder.path() / "crash-marker") << "signal=1";  // no line end, no time
    std::ofstream(folder.path() / "crash-marker2") << "";
    const auto record = CrashMarker::read(folder.path() / "crash-marker");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->signal, 1);
    const auto empty = CrashMarker::read(folder.path() / "crash-marker2");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->signal, 0);
    // Only a missing file means no crash.
    EXPECT_FALSE(CrashMarker::read(folder.path() / "absent"));
}

TEST(CrashMarker, WhatAMarkerHoldsNeverEndsTheProgram) {
    struct Case {
        const char* name;
        std::string marker;
        bool reported;
        std::string release;  // as sent, when reported
    };
    const Case cases[] = {
        {"release not UTF-8", "signal=11\ntime=1700000000\nrelease=a\xff\n", true, "a\xef\xbf\xbd"},
        {"time of eleven digits", "signal=11\ntime=99999999999\nrelease=r\n", false, ""},
        {"time far in the past", "signal=11\ntime=-99999999999\nrelease=r\n", false, ""},
        {"time beyond 64 bits", "signal=11\ntime=999999999999999999999999\nrelease=r\n", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        std::ofstream(folder.path() / "crash-marker", std::ios::binary) << c.marker;
        EXPECT_EQ(CrashMarker::read(folder.path() / "crash-marker").has_value(), c.reported);

        LoopbackEndpoint endpoint;
        CrashOptions options = childOptions(folder);
        options.dsn = endpoint.dsn();
        {
            auto client = startClient(options);
            ASSERT_TRUE(client);
            EXPECT_EQ(client->crashedLastRun(), c.reported);
            ASSERT_TRUE(client->flush(5s));
        }
        // Exactly one report when the marker counted, none otherwise.
        ASSERT_EQ(endpoint.requests().size(), c.reported ? 1u : 0u);
        if (!c.reported) continue;
        const std::string body = endpoint.requests()[0].body;
        const auto event = nlohmann::json::parse(body.substr(body.find('\n', body.find('\n') + 1) + 1));
        EXPECT_EQ(event["release"], c.release);
    }
}

TEST(CrashMarker, AMarkerThatIsNoFileOfOursIsDroppedUnread) {
    const std::string valid = "signal=11\ntime=1700000000\nrelease=r\n";
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& marker, const std::filesystem::path& outside)> make;
    };
    // Each case gives a marker that read refuses: one reached through a link, a FIFO, or a file of
    // over 100 KB.
    const Case cases[] = {
        {"link to a marker elsewhere",
         [&](const auto& marker, const auto& outside) {
             std::ofstream(outside) << valid;
             std::filesystem::create_symlink(outside, marker);
         }},
        {"FIFO", [](const auto& marker, const auto&) { ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0); }},
        {"100 KB", [&](const auto& marker, const auto&) {
             std::ofstream(marker) << valid << "release=" << std::string(100'000, 'r') << "\n";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder, elsewhere;
        const auto marker = folder.path() / "crash-marker", outside = elsewhere.path() / "kept";
        c.make(marker, outside);
        EXPECT_FALSE(CrashMarker::read(marker));

        LoopbackEndpoint endpoint;
        CrashOptions options = childOptions(folder);
        options.dsn = endpoint.dsn();
        // Off, so that starting a client here does not install handlers in the test process.
        options.installCrashHandlers = false;
        {
            auto client = startClient(options);
            ASSERT_TRUE(client);
            EXPECT_FALSE(client->crashedLastRun());
            ASSERT_TRUE(client->flush(5s));
        }
        EXPECT_TRUE(endpoint.requests().empty());
        // symlink_status looks at the link itself, so this shows the marker entry is gone whatever
        // it was.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(marker)));
        // Only the link case creates the outside file, which must keep its content.
        if (std::filesystem::exists(outside)) {
            std::ifstream in(outside);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), valid);  // the link's target untouched
        }
    }
}

TEST(CrashMarker, TheHandlerNeverWritesThroughALink) {
    TempFolder folder, elsewhere;
    const auto outside = elsewhere.path() / "precious";
    std::ofstream(outside) << "keep me";
    const int status = runChild(folder, [&] {
        // The link is planted at the marker's path just before the abort, so the handler meets it
        // when it writes.
        std::filesystem::create_symlink(outside, folder.path() / "crash-marker");
        std::abort();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    std::ifstream in(outside);
    // The handler did not write through the link to its target.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

}  // namespace
}  // namespace tarnovel::platform
