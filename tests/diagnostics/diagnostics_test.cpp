/*
 * Unit tests of the Diagnostics crash-reporting module. The internal helpers are called directly:
 * reading and checking the DSN from bundle values, scrubbing events, rounding, building the
 * correction breadcrumb and building the client options. The consent and reporting flow runs
 * against a LoopbackEndpoint, whose received requests receivedEvents decodes into JSON for
 * comparison. LogLines captures what SystemLog writes while it lives, so each test can check which
 * lines were logged. Tests that start the client first install their setup through a ScopedSetup.
 * The watchdog test creates the QCoreApplication itself after checking that posting fails without
 * one.
 */
#include "diagnostics/diagnostics.hpp"

#include "diagnostics/diagnostics_test_support.hpp"
#include "platform/crash/hang_watchdog.hpp"
#include "platform/log/system_log.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <fstream>
#include <thread>

namespace tarnovel {
namespace {

using namespace std::chrono_literals;
using platform::Breadcrumb;
using platform::CrashEvent;
using platform::CrashLevel;
using platform::CrashValues;
using testing::LoopbackEndpoint;
using testing::TempFolder;
using testing::receivedEvents;

// Collects every line SystemLog writes while the object lives; build it just before the call under
// check, since earlier lines are not seen.
class LogLines {
public:
    // Each string_view is copied into a std::string, so a line stays readable after the sink call
    // returns.
    LogLines() : sink_([this](std::string_view line) { lines_.emplace_back(line); }) {}
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
    // Declared after lines_: the sink starts only once the vector exists, and it is destroyed
    // before the vector.
    SystemLog::ScopedSink sink_;
};

TEST(Diagnostics, DsnIsTrimmedCheckedAndGivenASchemeWhenItHasNone) {
    const char* kMalformed = "[Tarnovel] crash reporting disabled: SentryDSN is malformed (";
    const char* kTemplate = "[Tarnovel] crash reporting disabled: the SentryDSN build setting still holds the template DSN";
    struct Case {
        const char* name;
        std::optional<BundleValue> value;
        std::optional<std::string> dsn;
        const char* log;  // the beginning of the one line logged, or none
    };
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt, nullptr},
        {"not a text", BundleValue(std::int64_t{5}), std::nullopt, nullptr},
        {"empty", BundleValue(std::string()), std::nullopt, nullptr},
        {"only spaces", BundleValue(std::string(" \t\u00A0\u3000")), std::nullopt, nullptr},
        {"no scheme", BundleValue(std::string("key@o1.example.org/42")), "https://key@o1.example.org/42", nullptr},
        {"spaces around", BundleValue(std::string("  key@o1.example.org/42\t ")), "https://key@o1.example.org/42", nullptr},
        {"no-break spaces", BundleValue(std::string("\u00A0key@o1.example.org/42\u2009")), "https://key@o1.example.org/42",
         nullptr},
        {"line break kept", BundleValue(std::string("key@o1.example.org/42\n")), "https://key@o1.example.org/42\n", nullptr},
        {"with scheme", BundleValue(std::string("https://key@o1.example.org/42")), "https://key@o1.example.org/42", nullptr},
        {"other scheme as is", BundleValue(std::string("http://key@o1.example.org/42")), "http://key@o1.example.org/42",
         nullptr},
        {"no @", BundleValue(std::string("o1.example.org/42")), std::nullopt, kMalformed},
        {"no @ with scheme", BundleValue(std::string("https://o1.example.org/42")), std::nullopt, kMalformed},
        {"template", BundleValue(std::string("YOUR_PUBLIC_KEY@o0.example.org/0")), std::nullopt, kTemplate},
        {"template without @", BundleValue(std::string(" YOUR_PUBLIC_KEY")), std::nullopt, kTemplate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BundleInfo::Values values;
        // In the "absent" case the key is left out of the map entirely.
        if (c.value) values["SentryDSN"] = *c.value;
        // A fresh LogLines for each case, so each case sees only its own lines.
        LogLines log;
        EXPECT_EQ(Diagnostics::internal::dsn(BundleInfo(values)), c.dsn);
        if (c.log == nullptr) {
            EXPECT_TRUE(log.lines().empty());
        } else {
            ASSERT_EQ(log.lines().size(), 1u);
            // rfind with position 0 is a starts-with check; the malformed line goes on with a
            // summary of the value.
            EXPECT_EQ(log.lines()[0].rfind(c.log, 0), 0u) << log.lines()[0];
        }
    }
}

TEST(Diagnostics, TheMalformedLineNamesTheValueWithoutWritingItOut) {
    LogLines log;
    // The value is 31 bytes: 16 hex characters, a dot, "example.org" and "/42". Only its first
    // four bytes appear, followed by an ellipsis and that byte count.
    Diagnostics::internal::dsn(BundleInfo({{"SentryDSN", std::string("0123456789abcdef.example.org/42")}}));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              "[Tarnovel] crash reporting disabled: SentryDSN is malformed (0123… (31 bytes)) — paste it without "
              "the https:// prefix");
}

TEST(Diagnostics, ScrubRemovesPersonalDataForeignBreadcrumbsAndExtrasAndTheDeviceName) {
    CrashEvent event;
    event.user = CrashValues{{"ip_address", std::string("10.0.0.1")}};
    event.request = CrashValues{{"url", std::string("https://example.org/?q=tekst")}};
    event.serverName = "marko-laptop";
    // The two breadcrumbs kept both begin with "tarnovel."; "tarnovelx", without the dot, is
    // dropped along with "ui.keypress".
    event.breadcrumbs = {
        Breadcrumb{{}, CrashLevel::info, "tarnovel.correction", "default", {{"decision_count", std::int64_t{3}}}},
        Breadcrumb{{}, CrashLevel::info, "ui.keypress", "default", {{"text", std::string("Zasto")}}},
        Breadcrumb{{}, CrashLevel::info, "tarnovel.model", "default", {}},
        Breadcrumb{{}, CrashLevel::info, "tarnovelx", "default", {}},
    };
    // Only allowed extra keys survive: "text" goes, and so does "kind_unknown", even though it
    // looks like a kind key.
    event.extras = {{"chunks", std::int64_t{2}}, {"model_version", std::string("r09")},
                    {"text", std::string("Zasto je zena otisla")}, {"kind_unknown", std::int64_t{1}}};
    // Only the device name is removed; the architecture and the os context stay as they were.
    event.contexts = {{"device", {{"name", std::string("marko-laptop")}, {"arch", std::string("x86_64")}}},
                      {"os", {{"name", std::string("Linux")}}}};
    event.tags = {{"detector", "layer2_budget"}};

    const CrashEvent scrubbed = Diagnostics::internal::scrub(event);
    EXPECT_FALSE(scrubbed.user);
    EXPECT_FALSE(scrubbed.request);
    EXPECT_FALSE(scrubbed.serverName);
    ASSERT_EQ(scrubbed.breadcrumbs.size(), 2u);
    EXPECT_EQ(scrubbed.breadcrumbs[0].category, "tarnovel.correction");
    EXPECT_EQ(scrubbed.breadcrumbs[1].category, "tarnovel.model");
    EXPECT_EQ(scrubbed.extras, (CrashValues{{"chunks", std::int64_t{2}}, {"model_version", std::string("r09")}}));
    EXPECT_EQ(scrubbed.contexts.at("device"), (CrashValues{{"arch", std::string("x86_64")}}));
    EXPECT_EQ(scrubbed.contexts.at("os"), event.contexts.at("os"));
    EXPECT_EQ(scrubbed.tags, event.tags);

    // An event without any of it passes unchanged.
    CrashEvent plain;
    plain.message = "m";
    EXPECT_EQ(Diagnostics::internal::scrub(plain), plain);
    // The allowed list's size is pinned here, so adding a key means changing this count.
    EXPECT_EQ(Diagnostics::internal::allowedExtraKeys().size(), 17u);
}

TEST(Diagnostics, RoundsToHundredthsWithHalvesAwayFromZero) {
    // 0.125 and -0.125 show halves rounding away from zero, 2.5 is left alone, and 0.004 falls to
    // 0.
    const std::pair<double, double> cases[] = {{3.14159, 3.14}, {0.125, 0.13}, {-0.125, -0.13}, {2.5, 2.5},
                                               {0.004, 0.0},    {0.005, 0.01}, {-0.005, -0.01}, {12.345678, 12.35}};
    for (const auto& [value, rounded] : cases) {
        EXPECT_DOUBLE_EQ(Diagnostics::internal::roundedToHundredths(value), rounded) << value;
    }
}

TEST(Diagnostics, TheCorrectionBreadcrumbCarriesCountsFlagsAndOneKeyPerKind) {
    struct Case {
        const char* name;
        std::map<std::string, std::int64_t> histogram;
        CrashValues data;
    };
    // elapsed_s is 1.24 because the call below passes 1.2350001, which rounds up.
    const CrashValues base = {{"decision_count", std::int64_t{9}}, {"layer2_used", true}, {"elapsed_s", 1.24}};
    const auto with = [&](CrashValues more) {
        CrashValues all = base;
        all.insert(more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        {"no kinds", {}, base},
        {"two kinds", {{"deterministic", 4}, {"non_word", 5}},
         with({{"kind_deterministic", std::int64_t{4}}, {"kind_non_word", std::int64_t{5}}})},
        {"every kind",
         {{"non_word", 1}, {"unchanged", 2}, {"deterministic", 3}, {"ambiguous", 2}, {"out_of_vocab", 1}},
         with({{"kind_non_word", std::int64_t{1}}, {"kind_unchanged", std::int64_t{2}},
               {"kind_deterministic", std::int64_t{3}}, {"kind_ambiguous", std::int64_t{2}},
               {"kind_out_of_vocab", std::int64_t{1}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // decision_count comes from the first argument, 9, not from the histogram.
        const Breadcrumb crumb = Diagnostics::internal::correctionBreadcrumb(9, c.histogram, true, 1.2350001);
        EXPECT_EQ(crumb.category, "tarnovel.correction");
        EXPECT_EQ(crumb.type, "default");
        EXPECT_EQ(crumb.level, CrashLevel::info);
        EXPECT_EQ(crumb.data, c.data);
    }
    // Unknown kind names still add one key each, kind_a and kind_b: 3 base keys plus 2 gives 5.
    EXPECT_EQ(Diagnostics::internal::correctionBreadcrumb(2, {{"a", 1}, {"b", 1}}, false, 0).data.size(), 5u);
}

TEST(Diagnostics, ClientOptionsTurnEverythingOffButCrashesAndThreeSecondHangs) {
    TempFolder folder;
    Diagnostics::Setup setup;
    setup.bundle = testing::bundleWithDSN("unused");
    setup.stateFolder = folder.path();
    const auto options = Diagnostics::internal::clientOptions("https://k@o1.example.org/42", setup);
    EXPECT_EQ(options.dsn, "https://k@o1.example.org/42");
    // Built as identifier@version+build from the values bundleWithDSN supplies; dist is the build
    // number alone.
    EXPECT_EQ(options.release, "com.tarnovel.Test@1.4+77");
    EXPECT_EQ(options.dist, "77");
    EXPECT_EQ(options.environment, "production");
    for (bool off : {options.sendDefaultPii, options.enableSwizzling, options.enableAutoPerformanceTracing,
                     options.enableNetworkTracking, options.enableNetworkBreadcrumbs, options.enableFileIOTracing,
                     options.enableCaptureFailedHTTPRequests, options.enableAutoBreadcrumbs}) {
        EXPECT_FALSE(off);
    }
    EXPECT_EQ(options.tracesSampleRate, 0);
    EXPECT_TRUE(options.enableAppHangTracking);
    // The hang threshold is 3 seconds, as the test's name says.
    EXPECT_EQ(options.appHangTimeout.count(), 3.0);
    EXPECT_EQ(options.maxBreadcrumbs, 40u);
    EXPECT_EQ(options.stateFolder, folder.path());
    ASSERT_TRUE(options.beforeBreadcrumb);
    // The breadcrumb filter keeps the app's own category and drops others, such as http.
    EXPECT_TRUE(options.beforeBreadcrumb(Breadcrumb{{}, CrashLevel::info, "tarnovel.correction", "default", {}}));
    EXPECT_FALSE(options.beforeBreadcrumb(Breadcrumb{{}, CrashLevel::info, "http", "default", {}}));
    ASSERT_TRUE(options.beforeSend);
    CrashEvent event;
    event.serverName = "host";
    // beforeSend applies the scrub, so the server name is gone from the event it returns.
    EXPECT_FALSE(options.beforeSend(event)->serverName);
    EXPECT_FALSE(options.contexts.at("device").count("name"));

    // Without a bundle identifier the fixed one is used.
    EXPECT_EQ(Diagnostics::internal::releaseName(BundleInfo({{"CFBundleVersion", std::string("3")}})),
              "com.tarnovel.Tarnovel@0+3");
}

TEST(Diagnostics, ConsentStartsTheClientOnceAndWithdrawingItStopsEverything) {
    LoopbackEndpoint endpoint;
    TempFolder folder;
    Diagnostics::ScopedSetup scoped(testing::setupFor(endpoint, folder));

    // No consent at launch: nothing runs and every call is ignored.
    Diagnostics::start(false);
    EXPECT_FALSE(Diagnostics::isRunning());
    EXPECT_FALSE(Diagnostics::crashedLastRun());
    // These calls made without a client leave no trace: only one event arrives later.
    Diagnostics::updateContext("absent", "r09", "ije", true, 10);
    Diagnostics::noteCorrection(1, {}, false, 0.1);
    Diagnostics::reportLayer2Timeout(1, 2, 3, 4);
    Diagnostics::reportUncleanShutdown("idle", std::nullopt, std::nullopt, 0, std::nullopt);
    Diagnostics::flush();

    // Consent later starts it; a repeated consent keeps the same client (its breadcrumbs stay).
    Diagnostics::setConsent(true);
    ASSERT_TRUE(Diagnostics::isRunning());
    Diagnostics::updateContext("ready", "r09-1p5b-4bit-1", "ije", false, std::nullopt);
    Diagnostics::noteCorrection(3, {{"deterministic", 2}, {"non_word", 1}}, true, 0.125);
    Diagnostics::setConsent(true);
    Diagnostics::start(true);
    Diagnostics::reportLayer2Timeout(4, 1200, 6.006, 6.0);
    Diagnostics::flush();

    // The only event is the layer-2 timeout; noteCorrection adds a breadcrumb, not an event.
    auto events = receivedEvents(endpoint);
    ASSERT_EQ(events.size(), 1u);
    const auto& event = events[0];
    EXPECT_EQ(event["level"], "warning");
    EXPECT_EQ(event["message"]["formatted"], "Layer 2 exceeded its wall-clock budget");
    EXPECT_EQ(event["release"], "com.tarnovel.Test@1.4+77");
    EXPECT_EQ(event["dist"], "77");
    EXPECT_EQ(event["environment"], "production");
    EXPECT_EQ(event["tags"], (nlohmann::json{{"detector", "layer2_budget"}, {"model_state", "ready"},
                                             {"model_version", "r09-1p5b-4bit-1"}, {"variant", "ije"},
                                             {"ax_trusted", "no"}, {"layer15_stems", "disabled"}}));
    EXPECT_EQ(event["extra"]["chunks"], 4);
    EXPECT_EQ(event["extra"]["chars"], 1200);
    // 6.006 is sent rounded to hundredths, and the breadcrumb's 0.125 becomes 0.13 below.
    EXPECT_EQ(event["extra"]["elapsed_s"], 6.01);
    EXPECT_EQ(event["extra"]["budget_s"], 6.0);
    EXPECT_TRUE(event["extra"]["footprint_mb"].is_number_integer());
    EXPECT_GE(event["extra"]["footprint_mb"].get<int>(), 0);
    // A single breadcrumb, although consent was given twice and start(true) was called: the client
    // and its trail were kept.
    ASSERT_EQ(event["breadcrumbs"]["values"].size(), 1u);
    EXPECT_EQ(event["breadcrumbs"]["values"][0]["data"],
              (nlohmann::json{{"decision_count", 3}, {"layer2_used", true}, {"elapsed_s", 0.13},
                              {"kind_deterministic", 2}, {"kind_non_word", 1}}));
    EXPECT_FALSE(event.contains("user"));
    EXPECT_FALSE(event.contains("server_name"));

    // Withdrawn: stopped at once, calls ignored; withdrawing again does nothing.
    Diagnostics::setConsent(false);
    EXPECT_FALSE(Diagnostics::isRunning());
    Diagnostics::reportLayer2Timeout(1, 1, 1, 1);
    Diagnostics::setConsent(false);
    Diagnostics::flush();
    // Still one request: nothing was sent after the withdrawal.
    EXPECT_EQ(endpoint.requests().size(), 1u);

    // Given again: a fresh client, with no tags or breadcrumbs of the old one.
    Diagnostics::setConsent(true);
    ASSERT_TRUE(Diagnostics::isRunning());
    Diagnostics::reportUncleanShutdown("starting", std::nullopt, std::nullopt, 0, std::nullopt);
    Diagnostics::flush();
    events = receivedEvents(endpoint);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["message"]["formatted"], "Previous session ended without a clean shutdown");
    EXPECT_EQ(events[1]["tags"], (nlohmann::json{{"detector", "unclean_shutdown"}}));
    // Only the phase and the correction count; the optional values were nullopt, and no context
    // from the old client shows up in the tags.
    EXPECT_EQ(events[1]["extra"], (nlohmann::json{{"phase", "starting"}, {"corrections", 0}}));
    EXPECT_FALSE(events[1].contains("breadcrumbs"));
}

TEST(Diagnostics, TheUncleanShutdownWarningCarriesWhatIsKnownAndTheFootprintFallsBackToMinusOne) {
    LoopbackEndpoint endpoint;
    TempFolder folder;
    Diagnostics::Setup setup = testing::setupFor(endpoint, folder);
    // A status file that does not exist makes the footprint -1, both when read directly and in the
    // later timeout event.
    setup.processStatus = folder.path() / "no-such-status";
    Diagnostics::ScopedSetup scoped(setup);
    EXPECT_EQ(Diagnostics::currentFootprintMB(), -1);
    Diagnostics::start(true);
    Diagnostics::updateContext("ready", "r09", "ije", true, 1234);
    Diagnostics::reportUncleanShutdown("loadingModel", 812, 3600.555, 3, "1.3+70");
    Diagnostics::reportLayer2Timeout(1, 10, 0.5, 0.25);
    Diagnostics::flush();
    const auto events = receivedEvents(endpoint);
    ASSERT_EQ(events.size(), 2u);
    // 3600.555 is sent as 3600.56.
    EXPECT_EQ(events[0]["extra"], (nlohmann::json{{"phase", "loadingModel"}, {"corrections", 3}, {"footprint_mb", 812},
                                                  {"session_seconds", 3600.56}, {"previous_version", "1.3+70"}}));
    EXPECT_EQ(events[0]["tags"]["ax_trusted"], "yes");
    EXPECT_EQ(events[0]["tags"]["layer15_stems"], "1234");
    EXPECT_EQ(events[1]["extra"]["footprint_mb"], -1);
}

// Each address passes dsn() but not the client: the kept trailing line break and the missing
// project path are malformed, and http is refused. The logged line names only the host, never the
// key.
TEST(Diagnostics, AnAddressTheClientCannotUseLeavesReportingOffAndSaysSo) {
    LoopbackEndpoint endpoint;
    TempFolder folder;
    struct Case {
        const char* dsn;
        const char* log;
    };
    const Case cases[] = {
        {"key@o1.example.org/42\n", "[Tarnovel] crash reporting disabled: the reporting address is malformed (host o1.example.org)"},
        {"https://key@o1.example.org",
         "[Tarnovel] crash reporting disabled: the reporting address is malformed (host o1.example.org)"},
        {"http://key@o1.example.org/42",
         "[Tarnovel] crash reporting disabled: the reporting address is not https (host o1.example.org)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dsn);
        Diagnostics::Setup setup = testing::setupFor(endpoint, folder);
        setup.bundle = testing::bundleWithDSN(c.dsn);
        Diagnostics::ScopedSetup scoped(setup);
        LogLines log;
        Diagnostics::start(true);
        EXPECT_FALSE(Diagnostics::isRunning());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], c.log);
        EXPECT_EQ(log.lines()[0].find("key"), std::string::npos);
    }
}

// An empty value gives no DSN; neither start nor setConsent starts the client, and nothing is
// logged.
TEST(Diagnostics, NoAddressInTheBuildKeepsReportingOffSilently) {
    TempFolder folder;
    Diagnostics::Setup setup;
    setup.bundle = BundleInfo({{"SentryDSN", std::string()}});
    setup.stateFolder = folder.path();
    Diagnostics::ScopedSetup scoped(setup);
    LogLines log;
    Diagnostics::start(true);
    Diagnostics::setConsent(true);
    EXPECT_FALSE(Diagnostics::isRunning());
    EXPECT_TRUE(log.lines().empty());
}

TEST(Diagnostics, TheWatchdogSeesABlockedMainThread) {
    // Posting fails while no QCoreApplication exists.
    EXPECT_FALSE(Diagnostics::internal::postToMainThread([] {}));  // no application yet
    // Static, because QCoreApplication keeps using argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "diagnostics_test";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    Diagnostics::internal::prepareMainThreadReceiver();
    std::atomic<int> hangs{0};
    {
        // A 100 ms threshold, with each reported hang counted in hangs.
        platform::HangWatchdog watchdog(100ms, Diagnostics::internal::postToMainThread, [&] { ++hangs; });
        const auto spin = [](std::chrono::milliseconds duration) {
            QElapsedTimer timer;
            timer.start();
            while (timer.elapsed() < duration.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        };
        // Spinning handles posted events, so every check is answered in time and no hang is
        // counted.
        spin(300ms);
        EXPECT_EQ(hangs, 0);
        // Blocked for 400 ms, several thresholds long, yet counted as one hang.
        std::this_thread::sleep_for(400ms);  // the main thread stuck in a long call
        // Turning the loop again lets the queued check through before the count is read.
        spin(200ms);
        EXPECT_EQ(hangs, 1);
    }
}

// The default build carries no DSN, the footprint is readable on this machine, and the default
// state folder is named "crash-reports".
TEST(Diagnostics, TheDefaultBuildHasNoAddressAndTheFootprintIsMeasured) {
    EXPECT_EQ(Diagnostics::internal::dsn(BundleInfo::main()), std::nullopt);
    EXPECT_GE(Diagnostics::currentFootprintMB(), 0);
    EXPECT_EQ(Diagnostics::Setup::defaultStateFolder().filename(), "crash-reports");
}

}  // namespace
}  // namespace tarnovel
