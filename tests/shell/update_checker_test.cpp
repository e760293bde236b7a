/*
 * Drives UpdateChecker against feeds served by the fixture's loopback HTTP server. The tests check
 * when checks may start, what a user check shows in its UpdateWindow, when a scheduled find
 * becomes the pending update, and what is logged on failure. The checker helper builds a fresh
 * checker over the WindowsTest model store with current version 1.1, so a feed of 1.1 is up to
 * date and one of 1.2 is newer. Nothing is fetched before startChecking. User checks are awaited
 * through the window's showing state, and scheduled checks through pendingUpdate or the log.
 */
#include "shell/update_checker.hpp"
#include "shell/update_window.hpp"
#include "windows_test_support.hpp"

#include <QPushButton>
#include <QSignalSpy>

namespace tarnovel {
namespace {

using namespace std::chrono_literals;

// One RSS 2.0 item whose version, display version and release link all carry `version`. The
// version elements are in the urn:tarnovel:update:1 namespace.
std::string feedWith(const std::string& version) {
    return R"(<rss version="2.0" xmlns:tarnovel="urn:tarnovel:update:1"><channel><title>T</title><item>)"
           "<tarnovel:version>" + version + "</tarnovel:version><tarnovel:displayVersion>" + version +
           "</tarnovel:displayVersion><link>https://tarnovel.example/releases/" + version + "</link></item></channel></rss>";
}

class UpdateCheckerTest : public testing::WindowsTest {
protected:
    // A checker over `feed`; its scheduled checks run as soon as it starts (or never).
    UpdateChecker& checker(std::string feed, bool scheduleAtOnce = false) {
        platform::Updater::Settings settings;
        settings.feedURL = std::move(feed);
        settings.currentVersion = "1.1";
        // The one-hour delay keeps scheduled checks from firing during a test, so only
        // checkForUpdates fetches. 0ms starts the first scheduled check at once.
        settings.firstCheckDelay = scheduleAtOnce ? 0ms : std::chrono::milliseconds(std::chrono::hours(1));
        // Assigning checker_ destroys the previous checker. The returned reference is valid only
        // until the next call, which loops over cases rely on for a fresh checker each time.
        checker_ = std::make_unique<UpdateChecker>(store(), settings);
        return *checker_;
    }
    void serveFeed(const std::string& path, std::string body, int status = 200) {
        testing::LoopbackHttpServer::Resource resource;
        resource.body = std::move(body);
        resource.status = status;
        server_.serve(path, resource);
    }
    std::size_t feedRequests() {
        std::size_t n = 0;
        // rfind at position 0 is a prefix test, so every request path that starts with /feed
        // counts, whatever follows.
        for (const auto& r : server_.requests()) n += r.path.rfind("/feed", 0) == 0;
        return n;
    }
    // Null until a window exists. The tests guard scheduled cases with !window() for that reason.
    UpdateWindow* window() { return static_cast<UpdateWindow*>(checker_->resultWindow()); }
    // Waits until the user's check has shown its result.
    bool waitForResult() {
        return QTest::qWaitFor([&] {
            // checking and nothing are the in-between states; any other state is a result.
            return window() && window()->showing() != UpdateWindow::Showing::checking &&
                   window()->showing() != UpdateWindow::Showing::nothing;
        }, 20000);
    }
    bool waitUntilIdle() {
        QTest::qWait(20);
        return QTest::qWaitFor([&] { return checker_->canCheck(); }, 20000);
    }

    std::unique_ptr<UpdateChecker> checker_;
};

TEST_F(UpdateCheckerTest, WithoutAFeedNoCheckCanStartAndOneLineSaysSo) {
    // An empty feed with scheduling at once, so both the scheduled path and the user path meet the
    // missing feed.
    auto& c = checker("", true);
    QSignalSpy canCheck(&c, &UpdateChecker::canCheckChanged);
    c.startChecking();
    c.checkForUpdates();
    QTest::qWait(100);
    EXPECT_FALSE(c.canCheck());
    // canCheck never changes, and the log line appears only once, although both startChecking and
    // checkForUpdates ran.
    EXPECT_EQ(canCheck.count(), 0);
    EXPECT_EQ(loggedCount("[Tarnovel] no update feed is configured"), 1u);
    EXPECT_EQ(loggedCount("update check failed"), 0u);
}

TEST_F(UpdateCheckerTest, CanCheckIsFalseUntilStartedThenFollowsTheUpdater) {
    serveFeed("/feed.xml", feedWith("1.1"));
    auto& c = checker(server_.url("/feed.xml"));
    EXPECT_FALSE(c.canCheck()) << "the tray's item is disabled before the start";
    c.checkForUpdates();  // before the start: creates the updater, checks nothing
    QTest::qWait(50);
    EXPECT_EQ(feedRequests(), 0u);
    c.startChecking();
    EXPECT_TRUE(c.canCheck());
    c.checkForUpdates();
    // canCheck drops to false as soon as checkForUpdates is called, before any reply arrives.
    EXPECT_FALSE(c.canCheck()) << "no second check while one runs";
    ASSERT_TRUE(waitForResult());
    EXPECT_TRUE(c.canCheck());
}

TEST_F(UpdateCheckerTest, AUserCheckShowsTheResultWindowAndNeverSetsThePendingUpdate) {
    installModel();
    serveFeed("/feed-same.xml", feedWith("1.1"));
    serveFeed("/feed-newer.xml", feedWith("1.2"));
    struct Case {
        const char* path;
        UpdateWindow::Showing showing;
        const char* headline;
        const char* page;
    };
    // With current version 1.1, the same version shows upToDate with no release page, and 1.2
    // shows updateFound with its link.
    const Case cases[] = {
        {"/feed-same.xml", UpdateWindow::Showing::upToDate, "Ťarnovel is up to date", ""},
        {"/feed-newer.xml", UpdateWindow::Showing::updateFound, "Ťarnovel 1.2 is available",
         "https://tarnovel.example/releases/1.2"},
    };
    for (const auto& k : cases) {
        auto& c = checker(server_.url(k.path));
        QSignalSpy pending(&c, &UpdateChecker::pendingUpdateChanged);
        c.startChecking();
        c.checkForUpdates();
        ASSERT_TRUE(waitForResult()) << k.path;
        EXPECT_EQ(window()->showing(), k.showing) << k.path;
        EXPECT_EQ(window()->headline(), QString::fromUtf8(k.headline));
        EXPECT_EQ(window()->releaseNotes().toString(), QString::fromUtf8(k.page));
        EXPECT_TRUE(window()->isVisible());
        // A user check leaves pendingUpdate empty and never emits its signal, even when it finds
        // 1.2.
        EXPECT_EQ(c.pendingUpdate(), std::nullopt);
        EXPECT_EQ(pending.count(), 0) << k.path;
    }
    EXPECT_EQ(loggedCount("update check failed"), 0u) << "no update found is no failure";
}

TEST_F(UpdateCheckerTest, AScheduledFindIsPendingUntilTheUserAttendsToIt) {
    installModel();
    serveFeed("/feed.xml", feedWith("1.2"));
    auto& c = checker(server_.url("/feed.xml"), true);
    c.startChecking();
    // scheduleAtOnce makes the first scheduled check fetch straight away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.pendingUpdate().has_value(); }, 20000));
    EXPECT_EQ(c.pendingUpdate(), QString("1.2"));
    EXPECT_TRUE(!window() || !window()->isVisible()) << "a scheduled find shows no window";

    // The tray's item runs a user check, which shows the update and clears the offer.
    ASSERT_TRUE(waitUntilIdle());
    c.checkForUpdates();
    ASSERT_TRUE(waitForResult());
    EXPECT_EQ(window()->showing(), UpdateWindow::Showing::updateFound);
    EXPECT_EQ(c.pendingUpdate(), std::nullopt);
    window()->close();
    EXPECT_EQ(c.pendingUpdate(), std::nullopt);
}

TEST_F(UpdateCheckerTest, ClosingTheWindowEndsTheSessionAndDropsTheOffer) {
    installModel();
    serveFeed("/feed.xml", feedWith("1.2"));
    auto& c = checker(server_.url("/feed.xml"), true);
    c.startChecking();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.pendingUpdate().has_value(); }, 20000));
    ASSERT_TRUE(waitUntilIdle());
    // A user check that fails shows its window; closing it ends the session.
    serveFeed("/feed.xml", "", 500);
    c.checkForUpdates();
    ASSERT_TRUE(waitForResult());
    EXPECT_EQ(window()->showing(), UpdateWindow::Showing::failure);
    // The button is found by its object name "close".
    window()->findChild<QPushButton*>("close")->click();
    EXPECT_FALSE(window()->isVisible());
    // The offer from the earlier scheduled find is dropped once the window closes.
    EXPECT_EQ(c.pendingUpdate(), std::nullopt);
}

TEST_F(UpdateCheckerTest, ScheduledChecksAreRefusedSilentlyWhileNoModelIsInstalled) {
    serveFeed("/feed.xml", feedWith("1.2"));
    auto& c = checker(server_.url("/feed.xml"), true);
    c.startChecking();
    QTest::qWait(300);
    EXPECT_EQ(feedRequests(), 0u) << "the scheduled check was refused before any fetch";
    EXPECT_EQ(c.pendingUpdate(), std::nullopt);
    // The refusal itself logs nothing at all.
    EXPECT_TRUE(logged().empty()) << logged().front();

    // The user's own check still runs.
    c.checkForUpdates();
    ASSERT_TRUE(waitForResult());
    EXPECT_EQ(window()->showing(), UpdateWindow::Showing::updateFound);
    // Exactly one fetch: the user's own, since the scheduled check never fetched.
    EXPECT_EQ(feedRequests(), 1u);
}

// A build without a model download never installs one and corrects without it: waiting for
// a model would refuse its scheduled checks for ever.
TEST_F(UpdateCheckerTest, ABuildWithoutAModelDownloadRunsItsScheduledChecks) {
    ModelStore::Settings none;
    none.locations = at_;
    none.expectedSHA256 = std::string(ModelRelease::placeholderSHA256);
    // The store is replaced before checker() runs, so the new checker sees this store, which has
    // the placeholder digest and no download address.
    store_ = std::make_unique<ModelStore>(none);
    serveFeed("/feed.xml", feedWith("1.2"));
    auto& c = checker(server_.url("/feed.xml"), true);
    c.startChecking();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.pendingUpdate().has_value(); }, 20000));
    EXPECT_EQ(c.pendingUpdate(), QString("1.2"));
    // One fetch, from the scheduled check, which was not refused although no model is installed.
    EXPECT_EQ(feedRequests(), 1u);
}

TEST_F(UpdateCheckerTest, FailedChecksAreLoggedOnceEachAndNeverCrash) {
    installModel();
    serveFeed("/feed-missing.xml", "gone", 404);
    serveFeed("/feed-broken.xml", "<rss version=\"2.0\"><channel><item><title>cut");
    serveFeed("/feed-nothing.xml", "{\"version\": \"1.2\"}");
    struct Case {
        std::string url;
        const char* logged;
    };
    const Case cases[] = {
        {server_.url("/feed-missing.xml"), "[Tarnovel] update check failed: the feed server answered with an error: HTTP 404"},
        {server_.url("/feed-broken.xml"), "[Tarnovel] update check failed: the feed is not a valid update feed"},
        {server_.url("/feed-nothing.xml"), "[Tarnovel] update check failed: the feed is not a valid update feed"},
        {"http://tarnovel.example/feed.xml", "[Tarnovel] update check failed: the feed address is not https"},
        {"http://127.0.0.1:1/feed.xml", "[Tarnovel] update check failed: the feed could not be fetched"},
    };
    for (const auto& k : cases) {
        {
            // lines_ is shared with the logging side under logMutex_, so it is cleared under the
            // lock.
            std::lock_guard lock(logMutex_);
            lines_.clear();
        }
        auto& c = checker(k.url, true);
        c.startChecking();
        // Waits for the first failure line, then for the checker to become idle, then 50 ms more.
        // A duplicate line would therefore be counted before the checks below.
        ASSERT_TRUE(QTest::qWaitFor([&] { return loggedCount("update check failed") > 0; }, 20000)) << k.url;
        ASSERT_TRUE(waitUntilIdle());
        QTest::qWait(50);
        EXPECT_EQ(loggedCount("update check failed"), 1u) << k.url;
        EXPECT_EQ(loggedCount(k.logged), 1u) << k.url << ": " << logged().front();
        EXPECT_EQ(c.pendingUpdate(), std::nullopt);
        EXPECT_TRUE(!window() || !window()->isVisible()) << "a scheduled failure shows nothing";
    }
    // A user check of a failing feed says so in its window.
    auto& c = checker(server_.url("/feed-broken.xml"));
    c.startChecking();
    c.checkForUpdates();
    ASSERT_TRUE(waitForResult());
    EXPECT_EQ(window()->showing(), UpdateWindow::Showing::failure);
    EXPECT_EQ(window()->headline(), "Couldn't check for updates");
}

}  // namespace
}  // namespace tarnovel
