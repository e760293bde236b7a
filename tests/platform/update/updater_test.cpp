/*
 * Tests the update feed fetcher and the updater against a loopback HTTP server, inside one
 * process-wide Qt core application that delivers their asynchronous replies. FeedFetcherTest
 * starts a fetch and spins the event loop until the callback hands back either a list of update
 * items or an UpdateError, whose code the test compares. UpdaterTest builds an Updater whose three
 * delegates are one Recorder. Every delegate callback and each canCheckForUpdatesChanged signal
 * then becomes a string in one ordered event list, and the tests compare that list with the
 * expected sequence. A scoped sink captures what the system log writes during each test.
 */
#include "platform/http/loopback_http_server.hpp"
#include "platform/log/system_log.hpp"
#include "platform/update/feed_fetcher.hpp"
#include "platform/update/update_feed.hpp"
#include "platform/update/updater.hpp"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnovel::platform {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttpServer;

// Makes the single QCoreApplication on first call and returns it on every later call. Qt allows
// only one core application per process, so each fixture's SetUp calls this instead of creating
// its own. argc and argv are static because the application keeps referring to them for as long as
// it lives.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "updater-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Builds a one-item RSS 2.0 feed carrying the namespaced version and display version, plus a
// release link that ends in releases/ and the display version. For example, feedWith("1.2", "1.2")
// gives a link ending in releases/1.2, which the window:update event compares.
std::string feedWith(const std::string& version, const std::string& display) {
    return R"(<rss version="2.0" xmlns:tarnovel="urn:tarnovel:update:1"><channel><title>T</title><item>)"
           "<tarnovel:version>" + version + "</tarnovel:version><tarnovel:displayVersion>" + display +
           "</tarnovel:displayVersion><link>https://tarnovel.example/releases/" + display + "</link></item></channel></rss>";
}

// Packs a body and an HTTP status (200 unless given) into a resource that the loopback server can
// serve at a path.
LoopbackHttpServer::Resource page(std::string body, int status = 200) {
    LoopbackHttpServer::Resource resource;
    resource.body = std::move(body);
    resource.status = status;
    return resource;
}

class FeedFetcherTest : public ::testing::Test {
protected:
    void SetUp() override { application(); }

    // Requires the fetch to be accepted, then pumps the event loop for up to 20 seconds until the
    // callback stores a result. If nothing arrives, both expectations fail and a network error
    // saying "no answer" is returned, so callers still get a Result.
    FeedFetcher::Result fetch(const std::string& url) {
        std::optional<FeedFetcher::Result> result;
        EXPECT_TRUE(fetcher_.fetch(url, [&](FeedFetcher::Result r) { result = std::move(r); }));
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
        return result.value_or(UpdateError::of(UpdateErrorCode::network, "no answer"));
    }
    // Reduces a Result to its error code, or to nullopt when the fetch produced items, so one
    // EXPECT_EQ covers success and every error kind.
    static std::optional<UpdateErrorCode> codeOf(const FeedFetcher::Result& result) {
        if (auto* error = std::get_if<UpdateError>(&result)) return error->code;
        return std::nullopt;
    }

    // Declared before fetcher_, so the server is destroyed after the fetcher and outlives any
    // transfer the fetcher still has open.
    LoopbackHttpServer server_;
    FeedFetcher fetcher_;
};

TEST_F(FeedFetcherTest, FetchesAndReadsTheFeedOverLoopbackHttp) {
    server_.serve("/feed.xml", page(feedWith("1.2.0", "1.2")));
    const auto result = fetch(server_.url("/feed.xml"));
    // The streamed description is read from the error alternative, which is present whenever the
    // vector is not.
    ASSERT_TRUE(std::holds_alternative<std::vector<UpdateItem>>(result)) << std::get<UpdateError>(result).description;
    const auto& items = std::get<std::vector<UpdateItem>>(result);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].version, "1.2.0");
    EXPECT_EQ(items[0].displayVersion, "1.2");
    // Once its callback has run, the fetcher must report that it is idle again.
    EXPECT_FALSE(fetcher_.isFetching());
}

TEST_F(FeedFetcherTest, FailuresComeBackAsTheirErrors) {
    server_.serve("/missing.xml", page("gone", 404));
    // The body is one byte over UpdateFeed::maxBytes, and the case below expects that to be
    // reported as a malformed feed.
    server_.serve("/huge.xml", page(std::string(UpdateFeed::maxBytes + 1, 'x')));
    server_.serve("/not-a-feed.xml", page("<html><body>Hello</body></html>"));
    // The loopback server answers /moved.xml with a redirect to an outside plain-http address.
    server_.redirect("/moved.xml", "http://tarnovel.example/feed.xml");
    // The last three URLs never reach the server. An outside host and a non-http scheme are both
    // refused as addresses, and port 1 on loopback is expected to fail at the network level.
    const std::pair<std::string, UpdateErrorCode> cases[] = {
        {server_.url("/missing.xml"), UpdateErrorCode::httpStatus},
        {server_.url("/huge.xml"), UpdateErrorCode::malformedFeed},
        {server_.url("/not-a-feed.xml"), UpdateErrorCode::malformedFeed},
        {server_.url("/moved.xml"), UpdateErrorCode::httpStatus},  // a plain-http feed is never redirected
        {"http://tarnovel.example/feed.xml", UpdateErrorCode::refusedAddress},
        {"ftp://127.0.0.1/feed.xml", UpdateErrorCode::refusedAddress},
        {"http://127.0.0.1:1/feed.xml", UpdateErrorCode::network},
    };
    for (const auto& [url, code] : cases) EXPECT_EQ(codeOf(fetch(url)), code) << url;
    // The server records each request it received, and none may ask for /feed.xml, the path that
    // both outside URLs name.
    for (const auto& request : server_.requests()) EXPECT_NE(request.path, "/feed.xml") << "nothing left the loopback";
}

TEST_F(FeedFetcherTest, OneFetchAtATimeAndAnAbandonedOneNeverAnswers) {
    server_.serve("/slow.xml", page(feedWith("1.2", "1.2")));
    // stallAfter leaves the transfer of /slow.xml hanging, so the fetch below cannot complete on
    // its own.
    server_.stallAfter("/slow.xml", 10);
    bool answered = false;
    {
        FeedFetcher fetcher;
        ASSERT_TRUE(fetcher.fetch(server_.url("/slow.xml"), [&](FeedFetcher::Result) { answered = true; }));
        // A second fetch while the first is still in flight must be refused with false.
        EXPECT_FALSE(fetcher.fetch(server_.url("/slow.xml"), [&](FeedFetcher::Result) { answered = true; }));
        QTest::qWait(100);
    }  // destroyed while the transfer stalls
    // Pumps the loop again after the fetcher is destroyed, so a callback queued by the abandoned
    // transfer would have its chance to run.
    QTest::qWait(100);
    EXPECT_FALSE(answered);
}

// Records every callback, and answers the check question as told.
struct Recorder final : UpdaterDelegate, UpdaterUserInterfaceDelegate, UpdateUserDriver {
    // Each callback appends one string here in call order, so tests can compare whole sequences
    // through joined().
    std::vector<std::string> events;
    // Returned from mayPerformCheck. When it is set, the updater ends the cycle with this error
    // before fetching anything.
    std::optional<UpdateError> refusal;
    // The answer to supportsGentleScheduledUpdateReminders. When true, a find from a scheduled
    // check is kept out of the window.
    bool gentle = true;

    std::optional<UpdateError> mayPerformCheck(UpdateCheckKind kind) override {
        events.push_back(std::string("may:") + name(kind));
        return refusal;
    }
    void didFinishUpdateCycle(UpdateCheckKind kind, const std::optional<UpdateError>& error) override {
        // Records the error's description, for example "no newer version", or "ok" when the cycle
        // ended without an error.
        events.push_back(std::string("finished:") + name(kind) + ":" + (error ? describe(error->code) : "ok"));
    }
    bool supportsGentleScheduledUpdateReminders() override { return gentle; }
    void willHandleShowingUpdate(bool willShow, const UpdateItem& update, bool userInitiated) override {
        events.push_back("found:" + update.displayVersion + (willShow ? ":shown" : ":kept") + (userInitiated ? ":user" : ":scheduled"));
    }
    void didGiveUserAttentionToUpdate(const UpdateItem& update) override { events.push_back("attended:" + update.displayVersion); }
    void willFinishUpdateSession() override { events.push_back("session-ends"); }
    void showChecking() override { events.push_back("window:checking"); }
    void showUpToDate(const std::string& version) override { events.push_back("window:up-to-date:" + version); }
    void showUpdateFound(const UpdateItem& update) override { events.push_back("window:update:" + update.releaseNotesURL); }
    void showFailure(const UpdateError& error) override { events.push_back(std::string("window:failure:") + describe(error.code)); }

    static const char* name(UpdateCheckKind kind) { return kind == UpdateCheckKind::scheduled ? "scheduled" : "user"; }
};

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override { application(); }

    // Replaces any earlier updater with one for the given feed, with current version 1.1 and a
    // first scheduled check after firstDelay. The default of an hour means only the test's
    // explicit checks run. The Recorder serves as delegate, user-interface delegate and user
    // driver, and availability changes are recorded as can-check or cannot-check.
    Updater& updater(std::string feedURL, std::chrono::milliseconds firstDelay = 1h) {
        Updater::Settings settings;
        settings.feedURL = std::move(feedURL);
        settings.currentVersion = "1.1";
        settings.firstCheckDelay = firstDelay;
        updater_ = std::make_unique<Updater>(settings, recorder_, recorder_, &recorder_);
        QObject::connect(updater_.get(), &Updater::canCheckForUpdatesChanged,
                         [this](bool value) { recorder_.events.push_back(value ? "can-check" : "cannot-check"); });
        return *updater_;
    }
    // Waits up to 20 seconds for the event. On timeout it adds a failure that lists every event
    // seen, so a wrong sequence shows up in the output.
    bool waitForEvent(const std::string& event) {
        const bool seen = QTest::qWaitFor([&] { return contains(event); }, 20000);
        if (!seen) ADD_FAILURE() << "no " << event << " in " << joined();
        return seen;
    }
    bool contains(const std::string& event) const {
        return std::find(recorder_.events.begin(), recorder_.events.end(), event) != recorder_.events.end();
    }
    std::string joined() const {
        std::string all;
        for (const auto& e : recorder_.events) all += e + " ";
        return all;
    }

    LoopbackHttpServer server_;
    Recorder recorder_;
    std::unique_ptr<Updater> updater_;
    // Declared before sink_, so the sink is removed before the vector it writes into is destroyed.
    std::vector<std::string> logged_;
    SystemLog::ScopedSink sink_{[this](std::string_view line) { logged_.emplace_back(line); }};
};

TEST_F(UpdaterTest, WithoutAFeedNothingIsCheckedAndOneLineSaysSo) {
    // An empty feed URL with no delay: the updater must never become able to check.
    auto& u = updater("", 0ms);
    EXPECT_FALSE(u.canCheckForUpdates());
    // Starting twice and asking for a check must still produce no callbacks and exactly one log
    // line.
    u.start();
    u.start();
    u.checkForUpdates();
    QTest::qWait(50);
    EXPECT_FALSE(u.canCheckForUpdates());
    EXPECT_TRUE(recorder_.events.empty()) << joined();
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_EQ(logged_[0], "[Tarnovel] no update feed is configured; update checks are off");
}

TEST_F(UpdaterTest, ChecksOnlyOnceStartedAndTheScheduleRunsTheFirstCheck) {
    server_.serve("/feed.xml", page(feedWith("1.1", "1.1")));
    // A first delay of 0 ms makes the scheduled check run as soon as the updater is started.
    auto& u = updater(server_.url("/feed.xml"), 0ms);
    // Before start() a check request is ignored and reaches no delegate at all.
    u.checkForUpdates();
    EXPECT_TRUE(recorder_.events.empty()) << "not started: " << joined();
    u.start();
    EXPECT_TRUE(u.canCheckForUpdates());
    ASSERT_TRUE(waitForEvent("finished:scheduled:no newer version"));
    // can-check comes from start(). The scheduled check then turns availability off and back on
    // around its fetch. The feed's 1.1 equals the current 1.1, so the cycle ends with no newer
    // version.
    EXPECT_EQ(joined(), "can-check may:scheduled cannot-check can-check finished:scheduled:no newer version ");
    EXPECT_TRUE(logged_.empty()) << "the updater itself logs nothing";
}

TEST_F(UpdaterTest, AUserCheckShowsEachOutcomeInTheWindow) {
    // 1.1.0 against the current 1.1 counts as the same version, so the window shows up to date
    // with the display version 1.1.
    server_.serve("/same.xml", page(feedWith("1.1.0", "1.1")));
    server_.serve("/newer.xml", page(feedWith("1.2", "1.2")));
    server_.serve("/broken.xml", page("<rss><channel><item>"));
    struct Case {
        const char* path;
        std::string expected;
    };
    const Case cases[] = {
        {"/same.xml", "may:user window:checking window:up-to-date:1.1 finished:user:no newer version"},
        {"/newer.xml", "may:user window:checking found:1.2:shown:user window:update:https://tarnovel.example/releases/1.2 "
                       "attended:1.2 finished:user:ok"},
        {"/broken.xml", "may:user window:checking window:failure:the feed is not a valid update feed "
                        "finished:user:the feed is not a valid update feed"},
    };
    for (const auto& c : cases) {
        auto& u = updater(server_.url(c.path));
        u.start();
        // Drops the can-check event from start() (the first check is an hour away), so only the
        // user check's events are compared.
        recorder_.events.clear();
        u.checkForUpdates();
        EXPECT_FALSE(u.canCheckForUpdates()) << "no second check while one runs";
        // Waits until any finished: event appears, since each case ends its cycle with a different
        // outcome.
        ASSERT_TRUE(QTest::qWaitFor([&] { return joined().find("finished:") != std::string::npos; }, 20000)) << c.path;
        std::string seen;
        for (const auto& e : recorder_.events)
            if (e != "can-check" && e != "cannot-check") seen += (seen.empty() ? "" : " ") + e;
        EXPECT_EQ(seen, c.expected) << c.path;
        EXPECT_TRUE(u.canCheckForUpdates()) << c.path;
    }
}

TEST_F(UpdaterTest, AScheduledFindIsKeptWithGentleRemindersAndEndsWithTheNextUserCheck) {
    server_.serve("/feed.xml", page(feedWith("1.2", "1.2")));
    auto& u = updater(server_.url("/feed.xml"));
    u.start();
    // A background check is reported to the delegates as a scheduled one, as the expected events
    // show.
    u.checkForUpdatesInBackground();
    ASSERT_TRUE(waitForEvent("finished:scheduled:ok"));
    EXPECT_TRUE(contains("found:1.2:kept:scheduled"));
    EXPECT_FALSE(contains("window:update:https://tarnovel.example/releases/1.2")) << "nothing is put in front of the user";
    EXPECT_FALSE(contains("attended:1.2"));

    recorder_.events.clear();
    u.checkForUpdates();
    // session-ends is already the third event when checkForUpdates returns, before its fetch
    // completes. The session of the kept scheduled find therefore ends as the user check begins.
    EXPECT_EQ(recorder_.events.at(2), "session-ends") << joined();
    ASSERT_TRUE(waitForEvent("finished:user:ok"));
    EXPECT_TRUE(contains("attended:1.2"));
    recorder_.events.clear();
    u.dismissUpdateSession();
    // The second dismiss finds no open session and records nothing, so only one session-ends
    // appears.
    u.dismissUpdateSession();
    EXPECT_EQ(joined(), "session-ends ") << "the window's close ends the session once";
}

TEST_F(UpdaterTest, WithoutGentleRemindersAScheduledFindIsShown) {
    // Without gentle reminders, a scheduled find has to be put in the window.
    recorder_.gentle = false;
    server_.serve("/feed.xml", page(feedWith("1.2", "1.2")));
    auto& u = updater(server_.url("/feed.xml"));
    u.start();
    u.checkForUpdatesInBackground();
    ASSERT_TRUE(waitForEvent("finished:scheduled:ok"));
    EXPECT_TRUE(contains("found:1.2:shown:scheduled"));
    EXPECT_TRUE(contains("window:update:https://tarnovel.example/releases/1.2"));
}

TEST_F(UpdaterTest, ARefusedCheckFetchesNothingAndEndsWithTheRefusal) {
    server_.serve("/feed.xml", page(feedWith("1.2", "1.2")));
    // Any error returned from mayPerformCheck refuses the check.
    recorder_.refusal = UpdateError::of(UpdateErrorCode::refused, "no model");
    auto& u = updater(server_.url("/feed.xml"));
    u.start();
    recorder_.events.clear();
    u.checkForUpdatesInBackground();
    // The refusal ends the cycle synchronously, with no window event and no change in
    // availability.
    EXPECT_EQ(joined(), "may:scheduled finished:scheduled:the check was refused ");
    QTest::qWait(50);
    // The short wait would let a fetch begin, yet the server must have seen no request at all.
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_TRUE(u.canCheckForUpdates());
}

}  // namespace
}  // namespace tarnovel::platform
