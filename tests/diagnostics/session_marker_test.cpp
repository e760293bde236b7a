/*
 * Tests SessionMarker, the record in the user defaults file that tells a launch whether the
 * previous session ended without a clean exit. Earlier runs happen in forked children, which end
 * by SIGKILL, a normal quit or a segfault and leave their state in the defaults file and at the
 * loopback endpoint. The launch helper then repeats the start-up order: start Diagnostics, read
 * and rewrite the marker with beginSession, call reportIfUnclean, then flush. Further tests cover
 * stored values of the wrong type, failed footprint measurements, phase names and termination
 * signals.
 */
#include "diagnostics/session_marker.hpp"

#include "app/app_info.hpp"
#include "diagnostics/diagnostics.hpp"
#include "diagnostics/diagnostics_test_support.hpp"
#include "diagnostics/termination_signals.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/log/system_log.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tarnovel {
namespace {

using namespace std::chrono_literals;
using platform::UserDefaults;
using testing::LoopbackEndpoint;
using testing::TempFolder;
using Phase = SessionMarker::Phase;
namespace Keys = SessionMarker::Keys;

// Turns the event loop of a child's application until `done`, at most two seconds.
void spinUntil(const std::function<bool()>& done) {
    // Returns quietly once two seconds pass, so a condition that never holds shows up as a failed
    // expectation later rather than a hang; each turn handles events for at most 10 ms.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

enum class Ending { killed, cleanExit, crashed };

// One earlier run of the application in a child process, over the defaults file of `folder`,
// ended by SIGKILL, by a normal quit, or by a crash with crash reporting running.
void previousRun(const TempFolder& folder, const LoopbackEndpoint& endpoint, Ending ending,
                 const std::function<void()>& body) {
    // Forking keeps the kill or crash inside the child; the launch that follows reads what it left
    // in the defaults file and at the endpoint.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // Static because QCoreApplication keeps references to argc and argv, which must outlive
        // it.
        static int argc = 1;
        static char name[] = "previous-run";
        static char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        UserDefaults store(folder.path() / "defaults.json");
        UserDefaults::ScopedStandard standard(store);
        std::optional<Diagnostics::ScopedSetup> setup;
        // Only the crashing run starts crash reporting, with consent, so a handler is in place
        // when the segfault comes.
        if (ending == Ending::crashed) {
            setup.emplace(testing::setupFor(endpoint, folder));
            Diagnostics::start(true);
        }
        body();
        switch (ending) {
            // SIGKILL cannot be caught, so nothing clears the dirty marker before the process
            // dies.
            case Ending::killed: ::raise(SIGKILL); break;
            case Ending::cleanExit: SessionMarker::markCleanExit(); break;
            // A volatile write through a null pointer, so the compiler keeps it and the child dies
            // of SIGSEGV.
            case Ending::crashed: *static_cast<volatile int*>(nullptr) = 1; break;
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    switch (ending) {
        case Ending::killed: EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL); break;
        case Ending::cleanExit: EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0); break;
        case Ending::crashed: EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV); break;
    }
}

// What one launch observed: the previous session's record if it was left dirty, every line sent to
// the system log, and the events the endpoint received.
struct Launch {
    std::optional<SessionMarker::PreviousSession> record;
    std::vector<std::string> log;
    std::vector<nlohmann::json> events;
};

// This launch: crash reporting as the user now consents, then the marker's start-up steps.
Launch launch(const TempFolder& folder, const LoopbackEndpoint& endpoint, bool consentNow) {
    Launch result;
    UserDefaults store(folder.path() / "defaults.json");
    UserDefaults::ScopedStandard standard(store);
    // Opening the same defaults file and state folder as the child makes this launch see what the
    // earlier run left.
    Diagnostics::ScopedSetup setup(testing::setupFor(endpoint, folder));
    SystemLog::ScopedSink sink([&](std::string_view line) { result.log.emplace_back(line); });
    // Diagnostics starts before the marker is read, and crashedLastRun is passed with the record,
    // so a crash the client already reports gets no extra unclean-shutdown event.
    Diagnostics::start(consentNow);
    result.record = SessionMarker::beginSession(consentNow);
    SessionMarker::reportIfUnclean(result.record, Diagnostics::crashedLastRun());
    // Flushing first means queued events are among the requests read next.
    Diagnostics::flush();
    result.events = testing::receivedEvents(endpoint);
    return result;
}

TEST(SessionMarker, AnUncleanPreviousSessionIsReportedOnceWithWhatItWasDoing) {
    struct Case {
        const char* name;
        std::optional<Ending> ending;  // none: the first launch ever
        std::function<void()> previous;
        bool consentNow;
        bool record;
        const char* phase;
        bool footprintKnown;
        std::int64_t corrections;
        bool logged;
        std::vector<std::string> extras;  // of the one unclean-shutdown event; empty: none sent
    };
    // In sorted order because nlohmann::json objects keep their keys sorted, and items() yields
    // them in that order.
    const std::vector<std::string> allExtras = {"corrections", "footprint_mb", "phase", "previous_version",
                                                "session_seconds"};
    const Case cases[] = {
        {"first launch", std::nullopt, {}, true, false, nullptr, false, 0, false, {}},
        {"normal quit", Ending::cleanExit,
         [] {
             SessionMarker::beginSession(true);
             SessionMarker::recordPhase(Phase::idle);
         },
         true, false, nullptr, false, 0, false, {}},
        {"killed while loading the model", Ending::killed,
         [] {
             // Only the last phase counts, so the record names loadingModel; recording a phase
             // also measured a footprint.
             SessionMarker::beginSession(true);
             SessionMarker::recordPhase(Phase::idle);
             SessionMarker::recordPhase(Phase::loadingModel);
         },
         true, true, "loadingModel", true, 0, true, allExtras},
        {"crashed while loading the model", Ending::crashed,
         [] {
             // Diagnostics reports this crash itself, so the case expects a record but no log line
             // and no unclean-shutdown event.
             SessionMarker::beginSession(true);
             SessionMarker::recordPhase(Phase::loadingModel);
         },
         true, true, "loadingModel", true, 0, false, {}},
        {"no consent in the killed run", Ending::killed,
         [] {
             // With reporting off in the killed run, the record exists but is neither logged nor
             // sent, even though this launch consents.
             SessionMarker::beginSession(false);
             SessionMarker::recordPhase(Phase::correcting);
         },
         true, true, "correcting", true, 0, false, {}},
        {"consent in the killed run only", Ending::killed,
         [] {
             // The reverse: the killed run consented but this launch does not, so the line is
             // logged and no event sent; logging follows the earlier run's consent, while sending
             // needs both.
             SessionMarker::beginSession(true);
             SessionMarker::recordPhase(Phase::correcting);
         },
         false, true, "correcting", true, 0, true, {}},
        {"consent given during the killed run", Ending::killed,
         [] {
             SessionMarker::beginSession(false);
             SessionMarker::recordPhase(Phase::idle);
             // Consent turned on mid-run counts as the run's consent once it reaches the file,
             // which the spin below waits for.
             SessionMarker::recordReportingEnabled(true);
             spinUntil([] { return UserDefaults(UserDefaults::standard().file()).boolean(Keys::reportingEnabled) == true; });
         },
         true, true, "idle", true, 0, true, allExtras},
        {"killed before any phase", Ending::killed, [] { SessionMarker::beginSession(true); }, true, true,
         "starting", false, 0, true, {"corrections", "phase", "previous_version", "session_seconds"}},
        {"three corrections then a kill", Ending::killed,
         [] {
             SessionMarker::beginSession(true);
             // Each pass returns to idle before counting, so the record shows phase idle and three
             // corrections.
             for (int i = 0; i < 3; ++i) {
                 SessionMarker::recordPhase(Phase::correcting);
                 SessionMarker::recordPhase(Phase::idle);
                 SessionMarker::recordCorrection();
             }
             // The count is saved by the defaults in their own time, as the event loop turns.
             spinUntil([] { return UserDefaults(UserDefaults::standard().file()).integer(Keys::corrections) == 3; });
         },
         true, true, "idle", true, 3, true, allExtras},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        LoopbackEndpoint endpoint;
        if (c.ending) previousRun(folder, endpoint, *c.ending, c.previous);
        const Launch result = launch(folder, endpoint, c.consentNow);

        ASSERT_EQ(result.record.has_value(), c.record);
        if (c.record) {
            EXPECT_EQ(result.record->phase, c.phase);
            EXPECT_EQ(result.record->footprintMB.has_value(), c.footprintKnown);
            EXPECT_EQ(result.record->corrections, c.corrections);
            EXPECT_EQ(result.record->version, AppInfo::shortVersion() + "+" + AppInfo::buildVersion());
            ASSERT_TRUE(result.record->duration.has_value());
            // The duration is the time since the earlier run began, here well under a minute.
            EXPECT_GE(*result.record->duration, 0.0);
            EXPECT_LT(*result.record->duration, 60.0);
        }
        if (c.logged) {
            ASSERT_EQ(result.log.size(), 1u);
            // A missing footprint prints as unknown, so the killed-before-any-phase case expects
            // "... in phase starting at unknown MB".
            const std::string footprint =
                result.record->footprintMB ? std::to_string(*result.record->footprintMB) : "unknown";
            EXPECT_EQ(result.log[0], std::string("[Tarnovel] previous session ended uncleanly in phase ") + c.phase +
                                         " at " + footprint + " MB");
        } else {
            // The streamed log[0] is evaluated only when the expectation fails, that is when the
            // log is not empty.
            EXPECT_TRUE(result.log.empty()) << result.log[0];
        }

        std::vector<nlohmann::json> unclean;
        for (const auto& event : result.events) {
            // value() with defaults lets events without a message pass without throwing.
            if (event.value("message", nlohmann::json::object()).value("formatted", "") ==
                "Previous session ended without a clean shutdown") {
                unclean.push_back(event);
            }
        }
        if (c.extras.empty()) {
            EXPECT_TRUE(unclean.empty());
        } else {
            ASSERT_EQ(unclean.size(), 1u);
            std::vector<std::string> keys;
            // items() walks the object in sorted key order, so the list compares directly with
            // c.extras; footprint_mb is absent when no phase was recorded.
            for (const auto& [key, value] : unclean[0]["extra"].items()) keys.push_back(key);
            EXPECT_EQ(keys, c.extras);
            EXPECT_EQ(unclean[0]["extra"]["phase"], c.phase);
            EXPECT_EQ(unclean[0]["extra"]["corrections"], c.corrections);
            EXPECT_EQ(unclean[0]["level"], "warning");
            EXPECT_EQ(unclean[0]["tags"]["detector"], "unclean_shutdown");
        }
        // A crash leaves exactly one event, the client's fatal SIGSEGV report, which also shows no
        // unclean-shutdown event was added.
        if (c.ending == Ending::crashed) {
            // The client reported the crash itself, once.
            ASSERT_EQ(result.events.size(), 1u);
            EXPECT_EQ(result.events[0]["level"], "fatal");
            EXPECT_EQ(result.events[0]["exception"]["values"][0]["type"], "SIGSEGV");
        }

        // This launch's marker is on disk at once, and the session's count starts again.
        UserDefaults stored(folder.path() / "defaults.json");
        // beginSession writes the new marker at once: dirty, phase starting, corrections zero, no
        // footprint, and this launch's consent.
        EXPECT_EQ(stored.boolean(Keys::dirty), true);
        EXPECT_EQ(stored.text(Keys::phase), "starting");
        EXPECT_EQ(stored.integer(Keys::corrections), 0);
        EXPECT_FALSE(stored.contains(Keys::footprintMB));
        EXPECT_EQ(stored.boolean(Keys::reportingEnabled), c.consentNow);
        EXPECT_EQ(SessionMarker::correctionCount(), 0);
    }
}

// Writes markers by hand, reads them back through beginSession without consent, and checks which
// values survive.
TEST(SessionMarker, TheRecordReadsWrongTypesAsAbsentAndCountsDowntimeInTheDuration) {
    TempFolder folder;
    UserDefaults store(folder.path() / "defaults.json");
    UserDefaults::ScopedStandard standard(store);
    struct Case {
        const char* name;
        std::function<void()> stored;
        SessionMarker::PreviousSession expected;
        std::optional<double> duration;
    };
    const auto twoHoursAgo = UserDefaults::Clock::now() - 2h;
    const Case cases[] = {
        {"every value well typed",
         [&] {
             store.setText(Keys::phase, "correcting");
             store.setInteger(Keys::footprintMB, 812);
             store.setDate(Keys::startedAt, twoHoursAgo);
             store.setInteger(Keys::corrections, 7);
             store.setText(Keys::appVersion, "1.3+70");
             store.setBoolean(Keys::reportingEnabled, true);
         },
         {"correcting", 812, std::nullopt, 7, "1.3+70", true}, 7200.0},
        {"every value of another type",
         [&] {
             // Each key gets a type the reader does not accept, so every field falls back as for
             // an empty marker: phase idle, corrections 0, reportingEnabled false, the rest
             // absent.
             store.setInteger(Keys::phase, 3);
             store.setText(Keys::footprintMB, "812");
             store.setText(Keys::startedAt, "yesterday");
             store.setNumber(Keys::corrections, 7.5);
             store.setInteger(Keys::appVersion, 13);
             store.setText(Keys::reportingEnabled, "true");
         },
         {"idle", std::nullopt, std::nullopt, 0, std::nullopt, false}, std::nullopt},
        {"only the flag", [] {}, {"idle", std::nullopt, std::nullopt, 0, std::nullopt, false}, std::nullopt},
        {"a start 285 years before 1970",
         [&] { store.setDate(Keys::startedAt, UserDefaults::Clock::time_point(std::chrono::seconds(-9'000'000'000LL))); },
         {"idle", std::nullopt, std::nullopt, 0, std::nullopt, false},
         std::chrono::duration<double>(UserDefaults::Clock::now().time_since_epoch()).count() + 9e9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears both the previous case's values and the marker beginSession itself just wrote, so
        // each case starts from only what it stores.
        for (const char* key : {Keys::phase, Keys::footprintMB, Keys::startedAt, Keys::corrections, Keys::appVersion,
                                Keys::reportingEnabled}) {
            store.remove(key);
        }
        store.setBoolean(Keys::dirty, true);
        c.stored();
        auto record = SessionMarker::beginSession(false);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->duration.has_value(), c.duration.has_value());
        if (c.duration) {
            // The tolerance covers time passing between building the expectations and reading
            // them; the pre-1970 case expects the seconds since the epoch plus 9e9, so a negative
            // start is used as is.
            EXPECT_NEAR(*record->duration, *c.duration, 5.0);
        }
        // Duration was checked above; clearing it lets the remaining fields compare as one value.
        record->duration.reset();
        EXPECT_EQ(*record, c.expected);
    }
    // A marker that is not dirty gives no record, whatever else the keys hold.
    store.setText(Keys::dirty, "true");
    // Dirty stored as text is the wrong type and so reads as not dirty.
    EXPECT_FALSE(SessionMarker::beginSession(false));
}

TEST(SessionMarker, AFailedFootprintMeasurementKeepsTheStoredValue) {
    TempFolder folder;
    UserDefaults store(folder.path() / "defaults.json");
    UserDefaults::ScopedStandard standard(store);
    // Starts a session without consent; recordPhase then measures the footprint and writes it with
    // the phase.
    SessionMarker::beginSession(false);
    SessionMarker::recordPhase(Phase::idle);
    const auto measured = UserDefaults(store.file()).integer(Keys::footprintMB);
    ASSERT_TRUE(measured.has_value());  // written to disk at once
    EXPECT_GE(*measured, 0);

    Diagnostics::Setup failing;
    // A process status path that does not exist makes the next measurement fail.
    failing.processStatus = folder.path() / "unreadable";
    Diagnostics::ScopedSetup setup(failing);
    SessionMarker::recordPhase(Phase::correcting);
    UserDefaults reread(store.file());
    EXPECT_EQ(reread.text(Keys::phase), "correcting");
    // The phase still changes, but the earlier footprint stays rather than being removed or
    // zeroed.
    EXPECT_EQ(reread.integer(Keys::footprintMB), measured);
}

TEST(SessionMarker, PhasesCarryTheirCaseNames) {
    const std::pair<Phase, const char*> cases[] = {{Phase::starting, "starting"},
                                                   {Phase::idle, "idle"},
                                                   {Phase::loadingModel, "loadingModel"},
                                                   {Phase::correcting, "correcting"},
                                                   {Phase::installingModel, "installingModel"}};
    // rawValue gives the strings stored and logged as the phase, as the first test expects.
    for (const auto& [phase, raw] : cases) EXPECT_EQ(SessionMarker::rawValue(phase), raw);
}

// Each signal goes to a child running its event loop with the handlers installed; it must end
// through the normal quit path with status 0 and a clean marker.
TEST(TerminationSignals, ALogoutOrInterruptEndsTheProgramAsANormalQuit) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempFolder folder;
        int ready[2];
        // The pipe tells the parent the event loop is running, so the signal never arrives before
        // the handlers are installed.
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            static int argc = 1;
            static char name[] = "quitting-run";
            static char* argv[] = {name, nullptr};
            QCoreApplication app(argc, argv);
            UserDefaults store(folder.path() / "defaults.json");
            UserDefaults::ScopedStandard standard(store);
            SessionMarker::beginSession(false);
            // Marking the clean exit on aboutToQuit means the signal must end the program by
            // quitting the application.
            QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { SessionMarker::markCleanExit(); });
            // Distinct exit codes tell failures apart: 3 for a failed install, 4 for the timeout,
            // 5 for a nonzero exec result.
            if (!TerminationSignals::install()) ::_exit(3);
            QTimer::singleShot(0, [&] { (void)!::write(ready[1], "r", 1); });
            QTimer::singleShot(10000, [] { ::_exit(4); });  // never hang the test
            ::_exit(app.exec() == 0 ? 0 : 5);
        }
        char byte;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::kill(pid, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ::close(ready[0]);
        ::close(ready[1]);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);

        UserDefaults store(folder.path() / "defaults.json");
        EXPECT_EQ(store.boolean(Keys::dirty), false);
        UserDefaults::ScopedStandard standard(store);
        EXPECT_FALSE(SessionMarker::beginSession(false));
    }
}

}  // namespace
}  // namespace tarnovel
