/*
 * Drives DownloadSession end to end against LoopbackHttpServer, which serves a body under a path,
 * can cut, stall or redirect it, and records every request it receives. Recorder is the session's
 * delegate: it stores each progress, finished, completion and checkpoint callback, together with
 * the file content or size seen at that moment, under a mutex, and the test thread waits on a
 * condition variable until the task it needs has completed. DownloadSessionTest gives each test
 * its own folder, creates the session lazily with the options of the first call, and destroys the
 * session before the folder is removed. The remaining tests check which URLs TransferAddress
 * allows and how ResumeRecord encodes and decodes.
 */
#include "platform/http/download_session.hpp"
#include "platform/http/loopback_http_server.hpp"
#include "platform/http/resume_record.hpp"
#include "platform/http/transfer_address.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <sstream>

namespace tarnovel::platform {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackHttpServer;
using namespace std::chrono_literals;

// Binary mode keeps the bytes exact for comparison with the served body.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds a deterministic body whose bytes change with position, so a misplaced or repeated range
// shows up in a comparison. For example, with seed 1 byte 0 is 1 and byte 1 is 8, and the slowly
// growing i / 251 term shifts the pattern as the body grows.
std::string bodyOf(std::size_t size, char seed) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(seed + i * 7 + i / 251);
    return body;
}

// Records the delegate's callbacks in the order they arrive.
struct Recorder {
    // One callback as seen by the test; only the fields its kind uses are set, and the rest keep
    // their defaults.
    struct Event {
        char kind;  // 'p' progress, 'f' finished, 'c' completed, 'k' checkpoint
        std::uint64_t task;
        std::int64_t totalWritten = 0, expected = 0;
        int status = 0;
        std::string fileContent = {};
        std::optional<TransferError> error = {};
        std::optional<std::string> resumeData = {};
        std::int64_t fileSize = -1;  // of the download file when a checkpoint arrived
    };

    // Returns the four callbacks in the order Delegate takes them: progress, finished, completion,
    // checkpoint. They may arrive while the test thread waits, so each one records through push,
    // which takes the lock.
    DownloadSession::Delegate delegate() {
        return {
            [this](std::uint64_t task, std::int64_t, std::int64_t total, std::int64_t expected) {
                push({'p', task, total, expected});
            },
            [this](std::uint64_t task, const fs::path& file, int status) {
                // Lets a test inspect the session from inside the finished callback, before the
                // file content is read.
                if (duringFinished) duringFinished();
                Event e{'f', task};
                e.status = status;
                // The file is read here because, as the full-download test checks, it no longer
                // exists after the callback unless the delegate moved it.
                e.fileContent = readFile(file);
                push(std::move(e));
            },
            [this](std::uint64_t task, const std::optional<TransferError>& error) {
                Event e{'c', task};
                e.error = error;
                push(std::move(e));
            },
            [this](std::uint64_t task, const std::optional<std::string>& resumeData) {
                Event e{'k', task};
                e.resumeData = resumeData;
                // Records the download file's size when the checkpoint arrives, or -1 if the file
                // is absent, so a test can check that a record never claims more bytes than were
                // written.
                e.fileSize = fs::exists(file) ? static_cast<std::int64_t>(fs::file_size(file)) : -1;
                push(std::move(e));
            },
        };
    }
    // notify_all wakes every waiter, because completion and waitForProgress wait on different
    // conditions over the same list.
    void push(Event e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
        changed.notify_all();
    }
    // Waits for the completion of `task` and returns it.
    Event completion(std::uint64_t task) {
        std::unique_lock lock(mutex);
        // The wait is bounded by 20 seconds, so a task that never completes fails the test instead
        // of hanging it.
        const bool done = changed.wait_for(lock, 20s, [&] {
            return std::any_of(events.begin(), events.end(), [&](auto& e) { return e.kind == 'c' && e.task == task; });
        });
        if (!done) {
            ADD_FAILURE() << "task " << task << " did not complete";
            return {};
        }
        // The predicate held under the same lock, so find_if is sure to find the completion.
        return *std::find_if(events.begin(), events.end(), [&](auto& e) { return e.kind == 'c' && e.task == task; });
    }
    // Returns true once any progress event has reached atLeast bytes, or false after 20 seconds.
    bool waitForProgress(std::int64_t atLeast) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] {
            return std::any_of(events.begin(), events.end(), [&](auto& e) { return e.kind == 'p' && e.totalWritten >= atLeast; });
        });
    }
    // Copies the events under the lock, so callers can walk the copy while callbacks keep
    // arriving.
    std::vector<Event> of(std::uint64_t task) {
        std::lock_guard lock(mutex);
        std::vector<Event> list;
        for (auto& e : events)
            if (e.task == task) list.push_back(e);
        return list;
    }
    std::string kinds(std::uint64_t task) {
        std::string text;
        for (auto& e : of(task)) {
            // For example, the events p p p f c give "pfc": only consecutive progress events
            // merge, and any other kind is always appended.
            if (text.empty() || text.back() != e.kind || e.kind != 'p') text.push_back(e.kind);
        }
        return text;  // runs of progress collapse to one 'p'
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
    std::function<void()> duringFinished;
    // Set by the fixture to the download file, so checkpoint events can measure it.
    fs::path file;
};

class DownloadSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs apart, and remove_all clears anything a
        // crashed earlier run left in the folder.
        dir_ = fs::temp_directory_path() /
               ("tarnovel-http-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        recorder_.file = file();
    }
    void TearDown() override {
        // The session is destroyed first, so no transfer is still writing into the folder while it
        // is removed.
        session_.reset();
        fs::remove_all(dir_);
    }
    DownloadSession& session(TransferOptions options = {}) {
        // Options only take effect on the first call; later calls return the existing session
        // whatever they pass.
        if (!session_) session_ = std::make_unique<DownloadSession>(file(), recorder_.delegate(), options);
        return *session_;
    }
    fs::path file() const { return dir_ / "model.download"; }

    // Downloads with a cut after `cut` bytes and returns the resume data it leaves.
    std::string interruptedDownload(const std::string& body, std::uint64_t cut) {
        // The server sends `cut` bytes and then drops the connection. The helper returns an empty
        // string when the failure left no resume data.
        server_.serve("/m.aar", {body});
        server_.cutAfter("/m.aar", cut);
        const auto task = session().start(server_.url("/m.aar"));
        const auto done = recorder_.completion(task.id);
        EXPECT_TRUE(done.error.has_value());
        EXPECT_EQ(recorder_.kinds(task.id), "pc") << "no finished callback for a failed transfer";
        return done.error && done.error->resumeData ? *done.error->resumeData : std::string();
    }

    fs::path dir_;
    LoopbackHttpServer server_;
    Recorder recorder_;
    std::unique_ptr<DownloadSession> session_;
};

TEST_F(DownloadSessionTest, FullDownloadReportsProgressThenTheFileThenCompletion) {
    const std::string body = bodyOf(300'000, 1);
    server_.serve("/m.aar", {body});
    std::size_t listedDuringFinished = 99;
    // Counted inside the finished callback: by then the task must already be gone from tasks().
    recorder_.duringFinished = [&] { listedDuringFinished = session().tasks().size(); };
    const auto task = session().start(server_.url("/m.aar"));
    EXPECT_EQ(task.received, 0);
    const auto done = recorder_.completion(task.id);
    EXPECT_FALSE(done.error.has_value());
    // A successful download is a run of progress, one finished and one completion, in that order.
    EXPECT_EQ(recorder_.kinds(task.id), "pfc");
    const auto events = recorder_.of(task.id);
    // Because the events end with f and c, index size-2 is the finished event and size-3 the last
    // progress.
    EXPECT_EQ(events[events.size() - 2].fileContent, body);
    EXPECT_EQ(events[events.size() - 2].status, 200);
    EXPECT_EQ(events[events.size() - 3].totalWritten, 300'000);
    EXPECT_EQ(events[events.size() - 3].expected, 300'000);
    EXPECT_FALSE(fs::exists(file())) << "the finished file is removed unless the delegate moved it";
    EXPECT_EQ(listedDuringFinished, 0u) << "a finished transfer is no longer listed";
    // A fresh download sends no Range header.
    EXPECT_EQ(server_.requests().at(0).header("range"), "");
}

TEST_F(DownloadSessionTest, CutDownloadResumesFromItsOffsetWithTheValidator) {
    const std::string body = bodyOf(200'000, 2);
    const std::string resume = interruptedDownload(body, 70'000);
    const auto record = ResumeRecord::decode(resume);
    ASSERT_TRUE(record.has_value()) << resume;
    // The cut at 70000 of 200000 bytes is stored as the offset, and the file on disk holds exactly
    // that many bytes.
    EXPECT_EQ(record->offset, 70'000);
    // The server's default ETag, quotes included, is kept verbatim as the validator.
    EXPECT_EQ(record->validator, "\"v1\"");
    EXPECT_EQ(record->total, 200'000);
    EXPECT_EQ(fs::file_size(file()), 70'000u);

    const auto task = session().start(server_.url("/m.aar"), resume);
    // The task reports the 70000 kept bytes as received before any new byte arrives.
    EXPECT_EQ(task.received, 70'000);
    const auto done = recorder_.completion(task.id);
    EXPECT_FALSE(done.error.has_value());
    const auto events = recorder_.of(task.id);
    EXPECT_EQ(events[events.size() - 2].fileContent, body);
    // The first progress already exceeds 70000 because totals include the kept bytes.
    EXPECT_GT(events.front().totalWritten, 70'000) << "progress counts from the offset";
    const auto request = server_.requests().back();
    // The resumed request asks for the rest from the offset and makes it conditional on the stored
    // validator through If-Range.
    EXPECT_EQ(request.header("range"), "bytes=70000-");
    EXPECT_EQ(request.header("if-range"), "\"v1\"");
}

TEST_F(DownloadSessionTest, ChangedFileOnTheServerStartsOverFromZero) {
    const std::string resume = interruptedDownload(bodyOf(100'000, 3), 40'000);
    ASSERT_FALSE(resume.empty());
    const std::string changed = bodyOf(90'000, 4);
    // The server now serves a different 90000-byte body under a new ETag. The request still
    // carries the old validator, so a full response comes back and the session writes it from the
    // first byte rather than after the 40000 kept bytes.
    server_.serve("/m.aar", {changed, "\"v2\""});
    const auto task = session().start(server_.url("/m.aar"), resume);
    const auto done = recorder_.completion(task.id);
    EXPECT_FALSE(done.error.has_value());
    const auto events = recorder_.of(task.id);
    EXPECT_EQ(events[events.size() - 2].fileContent, changed);
    EXPECT_LE(events.front().totalWritten, 90'000) << "counting restarted";
    EXPECT_EQ(server_.requests().back().header("if-range"), "\"v1\"");
}

TEST_F(DownloadSessionTest, ValidatorIsAStrongETagOrElseLastModified) {
    // As the cases show, a strong ETag is the validator as it stands, while a weak (W/) or missing
    // ETag falls back to Last-Modified, and without either nothing can be resumed.
    struct Case {
        const char* etag;
        const char* lastModified;
        const char* validator;  // "" when no resume data may be left
    } cases[] = {
        {"\"abc\"", "Tue, 15 Dec 2026 10:00:00 GMT", "\"abc\""},
        {"W/\"weak\"", "Tue, 15 Dec 2026 10:00:00 GMT", "Tue, 15 Dec 2026 10:00:00 GMT"},
        {"", "Tue, 15 Dec 2026 10:00:00 GMT", "Tue, 15 Dec 2026 10:00:00 GMT"},
        {"W/\"weak\"", "", ""},
        {"", "", ""},
        // Bytes that are not text (any host on the way can send them) are no validator.
        {"\"\xe9t\xff\"", "Tue, 15 Dec 2026 10:00:00 GMT", "Tue, 15 Dec 2026 10:00:00 GMT"},
        {"\"\xc3\xa9\"", "Tue, 15 Dec 2026 10:00:00 \xff", ""},
    };
    for (const Case& c : cases) {
        // Each case serves 50000 bytes and cuts at 10000, so resume data appears exactly when a
        // usable validator exists.
        server_.serve("/v", {bodyOf(50'000, 5), c.etag, c.lastModified});
        server_.cutAfter("/v", 10'000);
        const auto task = session().start(server_.url("/v"));
        const auto done = recorder_.completion(task.id);
        ASSERT_TRUE(done.error.has_value());
        // An empty expected validator means the cut must leave neither resume data nor the partial
        // file.
        if (*c.validator == 0) {
            EXPECT_FALSE(done.error->resumeData.has_value()) << c.etag;
            EXPECT_FALSE(fs::exists(file())) << "bytes that cannot be resumed are not kept";
        } else {
            ASSERT_TRUE(done.error->resumeData.has_value()) << c.etag;
            EXPECT_EQ(ResumeRecord::decode(*done.error->resumeData)->validator, c.validator);
        }
    }
}

TEST_F(DownloadSessionTest, NoResumeDataWithoutRangesOrWithoutBytes) {
    // The sixth field false serves this path without range support, so a cut leaves no resume data
    // despite the ETag.
    server_.serve("/noranges", {bodyOf(50'000, 6), "\"v1\"", "", 200, true, false});
    server_.cutAfter("/noranges", 10'000);
    auto task = session().start(server_.url("/noranges"));
    auto done = recorder_.completion(task.id);
    ASSERT_TRUE(done.error.has_value());
    EXPECT_FALSE(done.error->resumeData.has_value());

    server_.serve("/nothing", {bodyOf(50'000, 6)});
    // A cut after zero bytes leaves nothing worth resuming.
    server_.cutAfter("/nothing", 0);
    task = session().start(server_.url("/nothing"));
    done = recorder_.completion(task.id);
    ASSERT_TRUE(done.error.has_value());
    EXPECT_FALSE(done.error->resumeData.has_value());
}

TEST_F(DownloadSessionTest, UnusableResumeDataStartsFromTheFirstByte) {
    const std::string body = bodyOf(60'000, 7);
    // A real 20000-byte cut leaves a partial file on disk; every record below must be ignored and
    // the body fetched from byte 0.
    const std::string good = interruptedDownload(body, 20'000);
    ASSERT_FALSE(good.empty());
    // The cases are refused for these reasons: not JSON, no total, a negative offset, an offset
    // past what the file holds, a validator that would add a header line, a record padded with
    // 5000 extra bytes, and a JSON array.
    const std::string cases[] = {
        "not json at all",
        R"({"offset": 20000, "validator": "\"v1\""})",
        R"({"offset": -5, "validator": "\"v1\"", "total": 60000})",
        R"({"offset": 999999, "validator": "\"v1\"", "total": -1})",  // more than the file holds
        R"({"offset": 20000, "validator": "\"v1\"\r\nX-Injected: 1", "total": 60000})",
        R"({"offset": 20000, "validator": "\"v1\"", "total": 60000, "pad": ")" + std::string(5000, 'x') + "\"}",
        "[1, 2, 3]",
    };
    for (const std::string& resume : cases) {
        const auto task = session().start(server_.url("/m.aar"), resume);
        // An unusable record counts as no record, so the task starts with nothing received.
        EXPECT_EQ(task.received, 0) << resume;
        const auto done = recorder_.completion(task.id);
        EXPECT_FALSE(done.error.has_value());
        const auto events = recorder_.of(task.id);
        EXPECT_EQ(events[events.size() - 2].fileContent, body);
        const auto request = server_.requests().back();
        EXPECT_EQ(request.header("range"), "") << resume;
        // The line break inside the validator must never turn into a separate request header.
        EXPECT_EQ(request.headers.count("x-injected"), 0u);
    }
}

TEST_F(DownloadSessionTest, ErrorStatusIsReportedWithoutKeepingTheBody) {
    // In the first pass nothing is served at /m.aar yet, so the server answers 404; the second
    // pass serves status 500.
    for (int status : {404, 500}) {
        if (status == 500) server_.serve("/m.aar", {"", "", "", 500});
        const auto task = session().start(server_.url("/m.aar"));
        const auto done = recorder_.completion(task.id);
        EXPECT_FALSE(done.error.has_value()) << "an error status completes without a transfer error";
        // An error status still gives a finished callback with the status but no progress, then
        // completion.
        EXPECT_EQ(recorder_.kinds(task.id), "fc");
        const auto events = recorder_.of(task.id);
        EXPECT_EQ(events[0].status, status);
        EXPECT_EQ(events[0].fileContent, "") << "the error page is not written";
        EXPECT_FALSE(fs::exists(file()));
    }
}

TEST_F(DownloadSessionTest, RedirectsAndUnknownLengthsAreFollowed) {
    const std::string body = bodyOf(80'000, 8);
    // The fifth field false sends the body without a declared length.
    server_.serve("/final", {body, "\"v1\"", "", 200, false});
    server_.redirect("/start", server_.url("/final"));
    const auto task = session().start(server_.url("/start"));
    const auto done = recorder_.completion(task.id);
    EXPECT_FALSE(done.error.has_value());
    const auto events = recorder_.of(task.id);
    EXPECT_EQ(events[events.size() - 2].fileContent, body);
    // An expected size below 1 stands for an unknown length.
    EXPECT_LT(events.front().expected, 1) << "no length: the expected size is unknown";
}

TEST_F(DownloadSessionTest, RedirectsFromLoopbackStayOnTheSameServer) {
    const std::string body = bodyOf(1000, 3);
    // Both targets differ from the redirecting server, one by address and one by port only; each
    // must be refused.
    LoopbackHttpServer other("127.0.0.2");
    other.serve("/final", {body, "\"v1\"", "", 200, true});
    LoopbackHttpServer samePortless;  // the same host, another port
    samePortless.serve("/final", {body, "\"v1\"", "", 200, true});
    for (const std::string& target : {other.url("/final"), samePortless.url("/final")}) {
        SCOPED_TRACE(target);
        server_.redirect("/start", target);
        const auto task = session().start(server_.url("/start"));
        const auto done = recorder_.completion(task.id);
        ASSERT_TRUE(done.error.has_value());
        EXPECT_FALSE(done.error->resumeData.has_value());
        EXPECT_NE(done.error->description.find("another server"), std::string::npos) << done.error->description;
        // Neither server may see a request, so the refusal happens before any connection to the
        // target.
        EXPECT_TRUE(other.requests().empty());
        EXPECT_TRUE(samePortless.requests().empty());
    }
}

TEST_F(DownloadSessionTest, ABodyPastTheBoundIsStoppedAndLeavesNothing) {
    // No declared length: only our bound stops a body that does not end.
    server_.serve("/endless", {bodyOf(400'000, 9), "\"v1\"", "", 200, false});
    // A 100000-byte bound against a 400000-byte body sent without a length.
    const auto task = session(TransferOptions{.maxBytes = 100'000}).start(server_.url("/endless"));
    const auto done = recorder_.completion(task.id);
    ASSERT_TRUE(done.error.has_value());
    EXPECT_EQ(done.error->code, TransferError::tooLargeCode);
    EXPECT_FALSE(done.error->resumeData.has_value()) << "no resume record past the bound";
    // The last event's total never passes the bound.
    EXPECT_LE(recorder_.of(task.id).back().totalWritten, 100'000);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(DownloadSessionTest, ARangeThatEndsBeforeItStartsIsRefused) {
    const std::string body = bodyOf(100'000, 3);
    const std::string resume = interruptedDownload(body, 40'000);
    ASSERT_FALSE(resume.empty());
    // The resumed request is answered with a Content-Range that ends (39999) before it starts
    // (40000), which must fail with badResumeCode.
    server_.serve("/m.aar", {body, "\"v1\"", "", 200, true, true, "bytes 40000-39999/100000"});
    const auto task = session().start(server_.url("/m.aar"), resume);
    const auto done = recorder_.completion(task.id);
    ASSERT_TRUE(done.error.has_value());
    EXPECT_EQ(done.error->code, TransferError::badResumeCode);
}

TEST_F(DownloadSessionTest, CancelIsSynchronousAndLeavesNothing) {
    server_.serve("/m.aar", {bodyOf(100'000, 9)});
    // The server sends 30000 bytes and then holds the connection open without ending it.
    server_.stallAfter("/m.aar", 30'000);
    const auto task = session().start(server_.url("/m.aar"));
    ASSERT_TRUE(recorder_.waitForProgress(30'000));
    // A second task on the same session is listed alongside the running one, so cancelAll must end
    // both.
    const auto queued = session().start(server_.url("/m.aar"));
    EXPECT_EQ(session().tasks().size(), 2u);
    session().cancelAll();
    // Counted right after cancelAll returns: only the completion may follow, which is what makes
    // cancel synchronous here.
    const std::size_t eventsAtCancel = recorder_.of(task.id).size();
    for (auto id : {task.id, queued.id}) {
        const auto done = recorder_.completion(id);
        ASSERT_TRUE(done.error.has_value());
        EXPECT_EQ(done.error->code, TransferError::cancelledCode);
        EXPECT_FALSE(done.error->resumeData.has_value());
    }
    EXPECT_EQ(recorder_.of(task.id).size(), eventsAtCancel + 1) << "only the completion follows a cancel";
    EXPECT_EQ(recorder_.kinds(queued.id), "c");
    EXPECT_FALSE(fs::exists(file())) << fs::file_size(file());
    EXPECT_TRUE(session().tasks().empty());
}

TEST_F(DownloadSessionTest, StopForQuitKeepsTheBytesAndReturnsResumeData) {
    server_.serve("/m.aar", {bodyOf(100'000, 10)});
    server_.stallAfter("/m.aar", 30'000);
    const auto task = session().start(server_.url("/m.aar"));
    ASSERT_TRUE(recorder_.waitForProgress(30'000));
    // stop hands back resume data for the running transfer at its 30000 bytes, delivers no
    // completion, and leaves the bytes on disk.
    const auto resume = session().stop();
    ASSERT_TRUE(resume.has_value());
    EXPECT_EQ(ResumeRecord::decode(*resume)->offset, 30'000);
    EXPECT_EQ(fs::file_size(file()), 30'000u);
    EXPECT_EQ(recorder_.kinds(task.id), "p") << "a stop delivers no completion";
    // A second stop has no transfer left and returns nothing.
    EXPECT_FALSE(session().stop().has_value()) << "nothing runs any more";
}

TEST_F(DownloadSessionTest, StalledConnectionEndsAsANetworkErrorWithResumeData) {
    server_.serve("/m.aar", {bodyOf(100'000, 11)});
    server_.stallAfter("/m.aar", 20'000);
    TransferOptions options;
    // With a one-second window, the stall after 20000 bytes ends the transfer as a network error.
    options.lowSpeedTime = 1s;
    options.lowSpeedBytesPerSecond = 1'000'000;  // the burst before the stall does not count
    const auto task = session(options).start(server_.url("/m.aar"));
    const auto done = recorder_.completion(task.id);
    ASSERT_TRUE(done.error.has_value());
    EXPECT_GT(done.error->code, 0) << "a transfer error, not a cancellation";
    ASSERT_TRUE(done.error->resumeData.has_value());
    // The offset equals the bytes that arrived before the stall.
    EXPECT_EQ(ResumeRecord::decode(*done.error->resumeData)->offset, 20'000);
}

TEST_F(DownloadSessionTest, RefusedAddressAndClosedPortFailWithoutResumeData) {
    int closedPort = 0;
    {
        // The server is destroyed at the end of the block, so its port is closed when the loop
        // uses it.
        LoopbackHttpServer gone;
        closedPort = std::stoi(gone.url("").substr(std::string("http://127.0.0.1:").size()));
    }
    for (const std::string& url : {std::string("http://127.0.0.1:") + std::to_string(closedPort) + "/m.aar",
                                  std::string("ftp://127.0.0.1/m.aar")}) {
        const auto task = session().start(url);
        const auto done = recorder_.completion(task.id);
        ASSERT_TRUE(done.error.has_value()) << url;
        EXPECT_FALSE(done.error->resumeData.has_value());
        EXPECT_FALSE(done.error->description.empty());
    }
}

// A resumed request keeps the bytes it has unless the server shows that its file changed;
// then the task starts over from the first byte by itself.
TEST_F(DownloadSessionTest, AResumedRequestKeepsItsBytesUnlessTheFileChanged) {
    const std::string body = bodyOf(100'000, 12);
    const std::string shorter = bodyOf(30'000, 13), longer = bodyOf(120'000, 14), renamed = bodyOf(90'000, 15);
    // kept means the resumed request fails but its bytes and resume data remain; finished means
    // the task ends by delivering a file.
    enum class Outcome { kept, finished };
    struct Case {
        const char* name;
        // For example, "cut" delivers 10000 more bytes before dropping, so the record moves from
        // 40000 to 50000 and the file holds the first 50000 bytes of the body.
        std::function<void(LoopbackHttpServer&)> answer;  // how the server answers the resumed request
        Outcome outcome;
        std::string file;         // kept: the download file; finished: the file delivered
        int code = 0;             // kept: the error code
        std::int64_t offset = 0;  // kept: the offset of the resume data
        bool startedOver = false; // a request without Range followed
        std::string path = "/m.aar";
    } cases[] = {
        {"cut", [](auto& s) { s.cutAfter("/m.aar", 10'000); }, Outcome::kept, body.substr(0, 50'000), 0, 50'000},
        {"429", [&](auto& s) { s.serve("/m.aar", {body, "\"v1\"", "", 429}); }, Outcome::kept, body.substr(0, 40'000),
         TransferError::retryLaterCode, 40'000},
        {"503", [&](auto& s) { s.serve("/m.aar", {body, "\"v1\"", "", 503}); }, Outcome::kept, body.substr(0, 40'000),
         TransferError::retryLaterCode, 40'000},
        {"416, the file is shorter now", [&](auto& s) { s.serve("/m.aar", {shorter}); }, Outcome::finished, shorter,
         0, 0, true},
        {"416 without a length", [&](auto& s) { s.serve("/m.aar", {shorter, "\"v1\"", "", 200, true, true, "bytes */*"}); },
         Outcome::kept, body.substr(0, 40'000), TransferError::retryLaterCode, 40'000},
        {"changed ETag", [&](auto& s) { s.serve("/m.aar", {renamed, "\"v2\""}); }, Outcome::finished, renamed},
        {"changed length, same ETag", [&](auto& s) { s.serve("/m.aar", {longer}); }, Outcome::finished, longer, 0, 0,
         true},
        {"redirect", [&](auto& s) { s.redirect("/moved", s.url("/m.aar")); }, Outcome::finished, body, 0, 0, false,
         "/moved"},
        {"404", [&](auto& s) { s.serve("/m.aar", {body, "\"v1\"", "", 404}); }, Outcome::finished, ""},
    };
    // Each case gets a new session and server, so requests start again at index 0 and task ids
    // restart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session_.reset();
        recorder_.events.clear();  // task numbers start again with the new session
        LoopbackHttpServer server;
        server.serve("/m.aar", {body});
        // The first download is cut at 40000 to obtain a record to resume from.
        server.cutAfter("/m.aar", 40'000);
        auto task = session().start(server.url("/m.aar"));
        auto done = recorder_.completion(task.id);
        ASSERT_TRUE(done.error && done.error->resumeData);
        const std::string resume = *done.error->resumeData;

        // The server is then set up as the case describes, and the resumed request goes to c.path.
        c.answer(server);
        task = session().start(server.url(c.path), resume);
        done = recorder_.completion(task.id);
        const auto requests = server.requests();
        // requests[1] is always the resumed request from 40000; when the session started over, a
        // later request without Range is the last one.
        EXPECT_EQ(requests.at(1).header("range"), "bytes=40000-");
        EXPECT_EQ(requests.back().header("range").empty(), c.startedOver) << requests.back().header("range");
        if (c.outcome == Outcome::kept) {
            ASSERT_TRUE(done.error.has_value());
            if (c.code != 0) {
                EXPECT_EQ(done.error->code, c.code);
            }
            ASSERT_TRUE(done.error->resumeData.has_value()) << done.error->description;
            EXPECT_EQ(ResumeRecord::decode(*done.error->resumeData)->offset, c.offset);
            EXPECT_EQ(readFile(file()), c.file);
            // Bytes kept for a later resume are never handed to the delegate as a finished file.
            EXPECT_EQ(recorder_.kinds(task.id).find('f'), std::string::npos) << "kept bytes are not delivered";
        } else {
            EXPECT_FALSE(done.error.has_value()) << done.error->description;
            const auto events = recorder_.of(task.id);
            const auto finished = std::find_if(events.begin(), events.end(), [](auto& e) { return e.kind == 'f'; });
            ASSERT_NE(finished, events.end());
            EXPECT_EQ(finished->fileContent, c.file);
            // A delivered file is gone from the download path afterwards.
            EXPECT_FALSE(fs::exists(file()));
        }
    }
}

TEST_F(DownloadSessionTest, A416ForTheWholeFileDeliversWhatIsThere) {
    // The process stopped after the last byte arrived but before the file was handed on.
    const std::string body = bodyOf(60'000, 16);
    server_.serve("/m.aar", {body});
    // The whole body is already on disk, as if the last byte had arrived just before the process
    // stopped.
    std::ofstream(file(), std::ios::binary) << body;
    // The offset equals the total of 60000, so the request for bytes=60000- gets a 416; the
    // session delivers the file already on disk with status 206.
    const auto task = session().start(server_.url("/m.aar"), ResumeRecord{60'000, "\"v1\"", 60'000}.encode());
    const auto done = recorder_.completion(task.id);
    EXPECT_FALSE(done.error.has_value());
    ASSERT_EQ(recorder_.kinds(task.id), "fc");
    EXPECT_EQ(recorder_.of(task.id).front().fileContent, body);
    EXPECT_EQ(recorder_.of(task.id).front().status, 206);
    EXPECT_EQ(server_.requests().back().header("range"), "bytes=60000-");
}

TEST_F(DownloadSessionTest, ResumeDataIsRenewedWhileTheBytesArrive) {
    const std::string body = bodyOf(1'000'000, 17);
    server_.serve("/m.aar", {body});
    server_.stallAfter("/m.aar", 650'000);
    // With checkpointBytes of 100000, a checkpoint follows at most every 100000 bytes.
    const auto task = session(TransferOptions{.checkpointBytes = 100'000}).start(server_.url("/m.aar"));
    ASSERT_TRUE(recorder_.waitForProgress(650'000));
    std::int64_t last = 0;
    for (const auto& e : recorder_.of(task.id)) {
        if (e.kind != 'k') continue;
        ASSERT_TRUE(e.resumeData.has_value());
        const auto record = ResumeRecord::decode(*e.resumeData);
        ASSERT_TRUE(record.has_value());
        // Never ahead of the file, never more than the interval behind the next one.
        EXPECT_LE(record->offset, e.fileSize);
        // For example, checkpoints at 100000 and 200000 pass, but a jump from 100000 to 250000
        // fails.
        EXPECT_LE(record->offset - last, 100'000);
        EXPECT_EQ(record->total, 1'000'000);
        last = record->offset;
    }
    // The stall comes at 650000, so the last checkpoint must be at 550000 or later.
    EXPECT_GE(last, 650'000 - 100'000);

    // A 200 for a resumed request replaces the bytes: the stored data is void at once.
    const auto resume = session().stop();
    ASSERT_TRUE(resume.has_value());
    // The new body under a new ETag makes the server send a full response, so the first checkpoint
    // of the new task carries no resume data.
    server_.serve("/m.aar", {bodyOf(300'000, 18), "\"v2\""});
    const auto again = session().start(server_.url("/m.aar"), resume);
    recorder_.completion(again.id);
    const auto events = recorder_.of(again.id);
    const auto first = std::find_if(events.begin(), events.end(), [](auto& e) { return e.kind == 'k'; });
    ASSERT_NE(first, events.end());
    EXPECT_FALSE(first->resumeData.has_value());
}

TEST(TransferAddress, HttpsEverywherePlainHttpOnlyOnLoopback) {
    struct Case {
        const char* url;
        const char* protocols;  // nullptr: refused
    } cases[] = {
        {"https://models.example.org/r.aar", "https"},
        {"http://127.0.0.1:8080/r.aar", "http"},
        {"http://127.10.0.1/r.aar", "http"},
        {"http://[::1]:9000/r.aar", "http"},
        {"http://models.example.org/r.aar", nullptr},
        {"http://localhost/r.aar", nullptr},
        {"http://128.0.0.1/r.aar", nullptr},
        {"file:///etc/passwd", nullptr},
        {"ftp://127.0.0.1/r.aar", nullptr},
        {"not a url", nullptr},
    };
    // https is allowed for any host; plain http only for a loopback address literal such as
    // 127.x.x.x or [::1], never for the name localhost, and other schemes or unparsable text are
    // refused.
    for (const Case& c : cases) {
        // A URL that is refused gives nullopt, and an allowed one gives the protocol names to
        // permit.
        const auto protocols = TransferAddress::allowedProtocols(c.url);
        if (c.protocols == nullptr)
            EXPECT_FALSE(protocols.has_value()) << c.url;
        else
            EXPECT_EQ(protocols.value_or("refused"), c.protocols) << c.url;
    }
}

TEST(ResumeRecord, RoundTripsAndRejectsMalformedRecords) {
    // A validator that could not be stored unchanged makes no record, and encoding never throws.
    for (const char* validator : {"\"\xe9\xff\"", "", "a\nb", "\x7f"})
        EXPECT_FALSE((ResumeRecord{5, validator, -1}.encode().has_value())) << validator;
    const ResumeRecord record{12345, "\"etag\"", 99999};
    // An encodable record survives encode and decode with all three fields unchanged.
    const auto back = ResumeRecord::decode(record.encode().value());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->offset, 12345);
    EXPECT_EQ(back->validator, "\"etag\"");
    EXPECT_EQ(back->total, 99999);
    // A total of -1 marks an unknown length and is accepted.
    EXPECT_TRUE(ResumeRecord::decode(R"({"offset": 5, "validator": "x", "total": -1})").has_value());
    // Refused: empty text, truncated JSON, null, an offset of 0, an offset above the total, an
    // empty validator, an offset given as a string, and a validator with a line break.
    for (const char* bad : {"", "{", "null", R"({"offset": 0, "validator": "x", "total": 5})",
                            R"({"offset": 9, "validator": "x", "total": 5})",
                            R"({"offset": 5, "validator": "", "total": -1})",
                            R"({"offset": "5", "validator": "x", "total": -1})",
                            R"({"offset": 5, "validator": "a\nb", "total": -1})"})
        EXPECT_FALSE(ResumeRecord::decode(bad).has_value()) << bad;
}

}  // namespace
}  // namespace tarnovel::platform
