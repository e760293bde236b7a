#pragma once

#include "app/bundle_info.hpp"
#include "platform/crash/crash_event.hpp"
#include "platform/crash/crash_options.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// Crash reporting, with the user's consent and only when the build configures a reporting
// address. Besides crashes and hangs of the main thread, which the client detects itself, it
// sends two warnings of our own and one breadcrumb per correction, and keeps five scope tags.
// Every event is scrubbed before it leaves; our own data is counts, durations, flags, phases,
// versions and state names, never user text.
//
// Everything is static: one lock guards the started flag. Every operation but starting does
// nothing while the client does not run; nothing is queued for later. Called on the main
// thread.
namespace tarnovel::Diagnostics {

// Starts the client when `consented`, it does not run yet and a usable address is configured.
void start(bool consented);
// True: as `start(true)`. False: stops the client if it runs.
void setConsent(bool consented);
bool isRunning();
// Whether the build configures a usable reporting address: without one nothing is ever sent,
// whatever the consent, and the windows do not offer crash reports. Logs nothing.
bool hasReportingAddress();
// True only while the client runs and found that the previous run crashed.
bool crashedLastRun();
// Waits at most 2 seconds for the client to send what it holds.
void flush();

void updateContext(std::string_view modelState, std::string_view modelVersion, std::string_view variant,
                   bool axTrusted, std::optional<std::int64_t> layer15Stems);
// `kindHistogram` maps a decision kind's raw value ("out_of_vocab") to its count.
void noteCorrection(std::int64_t decisionCount, const std::map<std::string, std::int64_t>& kindHistogram,
                    bool usedLayer2, double elapsedSeconds);
void reportLayer2Timeout(std::int64_t chunks, std::int64_t chars, double elapsedSeconds, double budgetSeconds);
void reportUncleanShutdown(std::string_view phase, std::optional<std::int64_t> footprintMB,
                           std::optional<double> sessionSeconds, std::int64_t corrections,
                           std::optional<std::string> previousVersion);

// The process's own memory in whole MiB, rounded down; -1 when it cannot be measured.
std::int64_t currentFootprintMB();

// Where the configuration comes from. The application uses the built bundle and the user's
// state folder; tests put their own in place with ScopedSetup.
struct Setup {
    BundleInfo bundle = BundleInfo::main();
    std::filesystem::path stateFolder = defaultStateFolder();  // unsent reports, crash marker
    std::filesystem::path processStatus = "/proc/self/status";  // for the footprint
    static std::filesystem::path defaultStateFolder();           // $XDG_STATE_HOME/Tarnovel/crash-reports
};

// Stops the client, then puts `setup` in place until destroyed (the client is stopped again
// then). Not nested.
class ScopedSetup final {
public:
    explicit ScopedSetup(Setup setup);
    ~ScopedSetup();
    ScopedSetup(const ScopedSetup&) = delete;
    ScopedSetup& operator=(const ScopedSetup&) = delete;
};

// The pieces below are internal; they are declared here so that tests can check them.
namespace internal {

// The 17 extra keys that survive scrubbing.
const std::set<std::string, std::less<>>& allowedExtraKeys();

// A build value beginning with this key still holds the template address.
inline constexpr std::string_view kTemplateDSNKey = "YOUR_PUBLIC_KEY";

// The usable address under "SentryDSN": trimmed of spaces (not line breaks), "https://" put in
// front of one without a scheme; none (and a log line for a template or malformed value).
std::optional<std::string> dsn(const BundleInfo& bundle);
// As above; `log` false leaves the log alone.
std::optional<std::string> dsn(const BundleInfo& bundle, bool log);
// identifier@shortVersion+build
std::string releaseName(const BundleInfo& bundle);
platform::CrashOptions clientOptions(const std::string& dsn, const Setup& setup);
platform::CrashEvent scrub(platform::CrashEvent event);
std::optional<platform::Breadcrumb> keepOwnBreadcrumb(platform::Breadcrumb breadcrumb);
platform::Breadcrumb correctionBreadcrumb(std::int64_t decisionCount,
                                          const std::map<std::string, std::int64_t>& kindHistogram,
                                          bool usedLayer2, double elapsedSeconds);
// The hang watchdog's way to the main thread: an object of ours living there, made when the
// client starts (needs the QCoreApplication). Posting fails while there is none.
void prepareMainThreadReceiver();
bool postToMainThread(std::function<void()> task);

// ×100, rounded half away from zero, ÷100.
double roundedToHundredths(double value);

}  // namespace internal
}  // namespace tarnovel::Diagnostics
