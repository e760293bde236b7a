/*
 * Runs CorrectionFeedback flushes against a local HTTP endpoint and checks what is sent and what
 * stays in the queue folder. Reports are written straight into the queue under
 * ReportQueue::fileName names, and each must arrive as its exact bytes on disk, with the
 * configured target, a JSON content type and a bearer token when one is set. Success and client
 * errors, redirects included, remove a report, while 429, server errors and transport failures
 * keep it. The token must never appear in the log.
 */
#include "feedback/correction_feedback.hpp"
#include "feedback/report_json.hpp"
#include "feedback/report_queue.hpp"
#include "feedback_test_support.hpp"
#include "platform/crash/loopback_endpoint.hpp"
#include "platform/http/loopback_http_server.hpp"

#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace tarnovel::testing {
namespace {

// The token is distinctive, so tokenLogged can search every log line for a fragment of it.
constexpr const char* kToken = "tok-5ecret-e1ght";

class ReportUpload : public FeedbackTest {
protected:
    // The default target has both a path and a query, so the tests show that both are sent
    // unchanged.
    std::string endpointURL(const std::string& target = "/v1/reports?client=desktop") const {
        return "http://127.0.0.1:" + std::to_string(server_.port()) + target;
    }

    // Queue files with distinct reports, oldest first; each is sent exactly as it lies on disk.
    std::vector<fs::path> queueReports(int count) {
        fs::create_directories(queue_);
        std::vector<fs::path> files;
        for (int i = 0; i < count; ++i) {
            // Timestamps rising from one fixed base make the names sort oldest first, which lets
            // the tests match request i to body(i).
            const fs::path file = queue_ / ReportQueue::fileName(1'800'000'000 + i, QUuid::createUuid());
            std::ofstream(file, std::ios::binary) << body(i);
            files.push_back(file);
        }
        return files;
    }
    // The same sample record and context every time, with only the note differing, so body(i)
    // computed later equals the bytes that were written.
    static std::string body(int i) {
        const CorrectionRecord record = sampleRecord();
        const ReportContext context{"8D3C0B4E-2B8F-4C57-9E0A-6F1D2A3B4C5D",
                                    std::chrono::system_clock::time_point(std::chrono::seconds(1'797'080'100)),
                                    "1.0", "7", "en"};
        const auto json = ReportJson::encode(FeedbackReports::make(
            record, {record.original, record.corrected, "Što je bilo, bilo je.", "report " + std::to_string(i)},
            context));
        // std::get throws if encoding returned an error, which fails the test.
        return std::get<std::string>(json);
    }

    // Runs one flush to its end.
    static bool flushed(CorrectionFeedback& feedback, int timeoutMs = 10'000) {
        QSignalSpy finished(&feedback, &CorrectionFeedback::flushFinished);
        feedback.flush();
        // wait can return false if the signal was emitted inside flush() before waiting began, and
        // the count covers that case.
        return finished.wait(timeoutMs) || finished.count() > 0;
    }

    bool tokenLogged() {
        for (const auto& line : logged())
            if (line.find("5ecret") != std::string::npos) return true;
        return false;
    }

    // Starts with status 201, a success, until a test calls setStatus or setHang.
    LoopbackEndpoint server_{201};
};

TEST_F(ReportUpload, PostsEachFileUnchangedToTheEndpointAsConfigured) {
    queueReports(2);
    CorrectionFeedback feedback(settings(endpointURL(), std::string(kToken)));
    // Files already in the folder are counted when the service is built, before any flush.
    EXPECT_EQ(feedback.queuedCount(), 2);
    ASSERT_TRUE(flushed(feedback));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].target, "/v1/reports?client=desktop");
        EXPECT_EQ(requests[i].headers.at("content-type"), "application/json");
        EXPECT_EQ(requests[i].headers.at("authorization"), std::string("Bearer ") + kToken);
        // Requests arrive in queue order, so request i carries the bytes of file i.
        EXPECT_EQ(requests[i].body, body(i));
    }
    EXPECT_TRUE(queueFiles().empty());
    EXPECT_EQ(feedback.queuedCount(), 0);
    EXPECT_FALSE(tokenLogged());
}

TEST_F(ReportUpload, WithoutATokenThereIsNoAuthorizationHeader) {
    queueReports(1);
    CorrectionFeedback feedback(settings(endpointURL("/")));
    ASSERT_TRUE(flushed(feedback));
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].headers.count("authorization"), 0u);
    EXPECT_EQ(server_.requests()[0].target, "/");
}

// Each status is tried with three queued reports and a new service, with the queue and the log
// cleared between cases.
TEST_F(ReportUpload, EachStatusDropsOrKeepsTheReport) {
    const struct {
        int status;
        bool dropped;
        const char* logLine;  // empty: nothing logged
    } cases[] = {
        {200, true, ""},
        {201, true, ""},
        {204, true, ""},
        {400, true, "[Tarnovel] feedback rejected (400); dropping the report"},
        {401, true, "[Tarnovel] feedback rejected (401); dropping the report"},
        {403, true, "[Tarnovel] feedback rejected (403); dropping the report"},
        {404, true, "[Tarnovel] feedback rejected (404); dropping the report"},
        {413, true, "[Tarnovel] feedback rejected (413); dropping the report"},
        {429, false, ""},
        {500, false, ""},
        {503, false, ""},
        // A redirect is not followed, and the report is dropped so that the queue goes on.
        {302, true, "[Tarnovel] feedback rejected (302); dropping the report"},
        {308, true, "[Tarnovel] feedback rejected (308); dropping the report"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        fs::remove_all(queue_);
        {
            std::lock_guard lock(logMutex_);
            lines_.clear();
        }
        queueReports(3);
        server_.setStatus(c.status);
        const auto before = server_.requests().size();
        CorrectionFeedback feedback(settings(endpointURL(), std::string(kToken)));
        ASSERT_TRUE(flushed(feedback));
        // A kept report stops the flush at the first file; a dropped one lets it go on.
        EXPECT_EQ(server_.requests().size() - before, c.dropped ? 3u : 1u);
        EXPECT_EQ(queueFiles().size(), c.dropped ? 0u : 3u);
        EXPECT_EQ(feedback.queuedCount(), c.dropped ? 0 : 3);
        if (*c.logLine) {
            EXPECT_TRUE(loggedContaining(c.logLine));
        } else {
            EXPECT_TRUE(logged().empty()) << logged().front();
        }
        EXPECT_FALSE(tokenLogged());
    }
}

// A line break in the token could add header lines, so no request reaches the server, the report
// stays queued, and the log gives the reason without the token.
TEST_F(ReportUpload, ATokenThatWouldAddHeaderLinesIsNeverSent) {
    queueReports(1);
    CorrectionFeedback feedback(settings(endpointURL(), std::string(kToken) + "\r\nX-Injected: 1"));
    ASSERT_TRUE(flushed(feedback));
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(queueFiles().size(), 1u);
    EXPECT_TRUE(loggedContaining("[Tarnovel] feedback send failed: a request header holds a line break"));
    EXPECT_FALSE(tokenLogged());
}

// A separate server answers /reports with a redirect to /moved. Only /reports is requested, and
// the 302 drops the report.
TEST_F(ReportUpload, ARedirectIsNotFollowed) {
    LoopbackHttpServer files;
    files.serve("/moved", {});
    files.redirect("/reports", files.url("/moved"));
    queueReports(1);
    CorrectionFeedback feedback(settings(files.url("/reports"), std::string(kToken)));
    ASSERT_TRUE(flushed(feedback));
    const auto requests = files.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/reports");
    EXPECT_TRUE(queueFiles().empty());
    EXPECT_TRUE(loggedContaining("[Tarnovel] feedback rejected (302); dropping the report"));
}

// Two ways a send fails without a status: nothing listening, and a server that never answers
// within the request timeout. Both keep the two reports and log a send failure without the token.
TEST_F(ReportUpload, TransportFailuresKeepTheReportAndAreLoggedWithoutTheToken) {
    // A port nobody listens on: bound, then closed.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    const int closedPort = ntohs(address.sin_port);
    ::close(probe);

    const struct {
        const char* name;
        std::string url;
        bool hang;
    } cases[] = {
        {"refused connection", "http://127.0.0.1:" + std::to_string(closedPort) + "/r", false},
        {"server never answers", endpointURL(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(queue_);
        queueReports(2);
        server_.setHang(c.hang);
        CorrectionFeedback::Settings s = settings(c.url, std::string(kToken));
        s.requestTimeout = std::chrono::milliseconds(700);
        CorrectionFeedback feedback(s);
        // The longer wait covers the hang case, where the flush ends only after the 700 ms request
        // timeout.
        ASSERT_TRUE(flushed(feedback, 30'000));
        EXPECT_EQ(queueFiles().size(), 2u);
        EXPECT_EQ(feedback.queuedCount(), 2);
        EXPECT_TRUE(loggedContaining("[Tarnovel] feedback send failed: "));
        EXPECT_FALSE(tokenLogged());
        // Turns hanging off again so the next case and the fixture's server answer normally.
        server_.setHang(false);
    }
}

// While a flush hangs on its first request, a submit still writes and counts its report. Neither
// that submit nor a second flush call adds an upload or a second flushFinished.
TEST_F(ReportUpload, AFlushAskedForWhileOneRunsDoesNothing) {
    queueReports(1);
    server_.setHang(true);
    CorrectionFeedback::Settings s = settings(endpointURL());
    s.requestTimeout = std::chrono::milliseconds(1500);
    CorrectionFeedback feedback(s);
    QSignalSpy finished(&feedback, &CorrectionFeedback::flushFinished);
    feedback.flush();
    ASSERT_TRUE(feedback.isFlushing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server_.requests().empty(); }, 10'000));
    // A report submitted now is saved and counted, but the running flush does not take it,
    // and neither its own flush nor another one starts a second upload.
    const CorrectionRecord record = sampleRecord();
    ASSERT_FALSE(feedback.submit(record, record.original, record.corrected, "s", "").has_value());
    EXPECT_EQ(feedback.queuedCount(), 2);
    feedback.flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 30'000));
    // A short pause lets a second flushFinished arrive, if one were emitted, before the count is
    // checked.
    QTest::qWait(100);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(feedback.queuedCount(), 2);  // the first timed out and is kept

    server_.setHang(false);
    // With answers back, the next flush sends the kept report and the submitted one, which makes
    // three requests in all.
    ASSERT_TRUE(flushed(feedback));
    EXPECT_EQ(server_.requests().size(), 3u);
    EXPECT_EQ(feedback.queuedCount(), 0);
}

TEST_F(ReportUpload, AFileThatCannotBeReadIsDeletedAndTheNextOneSent) {
    const auto files = queueReports(3);
    // Larger than any report can be: not one of ours.
    std::ofstream(files[1], std::ios::binary) << std::string(CorrectionFeedback::maxReportBytes + 1, 'x');
    CorrectionFeedback feedback(settings(endpointURL()));
    QSignalSpy finished(&feedback, &CorrectionFeedback::flushFinished);
    feedback.flush();
    fs::remove(files[0]);  // trimmed away after the flush took its list
    ASSERT_TRUE(finished.wait(10'000));
    const auto requests = server_.requests();
    // The vanished file 0 is skipped without a request and the oversized file 1 is deleted unsent,
    // which leaves only file 2's POST.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, body(2));
    EXPECT_TRUE(queueFiles().empty());
}

// A file in the middle of the queue is replaced by something that is not a usable report of its
// own. It must be logged by name and removed without being sent, while files 0 and 2 still go out
// in order.
TEST_F(ReportUpload, OnlyFilesThatReadAsReportsOfTheirOwnAreSentTheRestAreDropped) {
    // The outside file holds a valid report, so the hard-link case differs from a good report only
    // in having a second name.
    const fs::path outside = root_ / "outside.json";
    std::ofstream(outside, std::ios::binary) << body(9);
    const std::string report = body(0);
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"cut short", [&](const fs::path& f) { std::ofstream(f, std::ios::binary) << report.substr(0, report.size() / 2); }},
        {"not JSON", [](const fs::path& f) { std::ofstream(f, std::ios::binary) << "hello\n"; }},
        {"empty", [](const fs::path& f) { std::ofstream(f, std::ios::binary); }},
        {"another JSON document", [](const fs::path& f) { std::ofstream(f, std::ios::binary) << "{\"n\":1}"; }},
        {"a second name of a file elsewhere", [&](const fs::path& f) { fs::create_hard_link(outside, f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(queue_);
        {
            std::lock_guard lock(logMutex_);
            lines_.clear();
        }
        const auto files = queueReports(3);
        // The file is removed first so the hard link can be created at its name and every other
        // case starts from a new file.
        fs::remove(files[1]);
        c.make(files[1]);
        const auto before = server_.requests().size();
        CorrectionFeedback feedback(settings(endpointURL(), std::string(kToken)));
        ASSERT_TRUE(flushed(feedback));
        const auto requests = server_.requests();
        ASSERT_EQ(requests.size() - before, 2u);
        EXPECT_EQ(requests[before].body, body(0));
        EXPECT_EQ(requests[before + 1].body, body(2));
        EXPECT_TRUE(queueFiles().empty());
        EXPECT_TRUE(loggedContaining("[Tarnovel] feedback queue file " + files[1].filename().string()));
        EXPECT_FALSE(tokenLogged());
    }
    EXPECT_TRUE(fs::exists(outside)) << "only the queue's own name of it was removed";
}

// submit saves the report and starts a flush itself. The body's report_id is the sample record's
// id in upper case.
TEST_F(ReportUpload, ASubmitStartsAFlushThatSendsTheNewReport) {
    CorrectionFeedback feedback(settings(endpointURL(), std::string(kToken)));
    QSignalSpy finished(&feedback, &CorrectionFeedback::flushFinished);
    const CorrectionRecord record = sampleRecord();
    ASSERT_FALSE(feedback.submit(record, record.original, record.corrected, "s", "").has_value());
    ASSERT_TRUE(finished.wait(10'000));
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_NE(server_.requests()[0].body.find("\"report_id\":\"3F2504E0-4F89-41D3-9A0C-0305E82C3301\""),
              std::string::npos);
    EXPECT_TRUE(queueFiles().empty());
}

// The service goes out of scope while its only request hangs, so no answer ever comes, and the
// file must stay in the queue.
TEST_F(ReportUpload, AServiceDestroyedDuringAnUploadKeepsTheReport) {
    queueReports(1);
    server_.setHang(true);
    {
        CorrectionFeedback feedback(settings(endpointURL()));
        feedback.flush();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !server_.requests().empty(); }, 10'000));
    }
    QTest::qWait(50);  // nothing is delivered to the gone service
    EXPECT_EQ(queueFiles().size(), 1u);
}

}  // namespace
}  // namespace tarnovel::testing
