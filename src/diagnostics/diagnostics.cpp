/*
 * Runs the crash client under one process-wide State: a mutex, the started flag, the shared client
 * and the active Setup. start() checks consent and the flag under the lock, then startLocked
 * derives the address from SentryDSN, prepares the main-thread receiver and starts the client with
 * clientOptions. Reporting calls take the client through runningClient(), which copies the shared
 * pointer under the lock and works unlocked afterwards. A stop() meanwhile cannot free the client
 * during the call. Outgoing data passes through scrub and keepOwnBreadcrumb, which keep only our
 * breadcrumb category and the allowlisted extras.
 */
#include "diagnostics/diagnostics.hpp"

#include "app/app_info.hpp"
#include "platform/crash/crash_client.hpp"
#include "platform/crash/crash_dsn.hpp"
#include "platform/crash/process_memory.hpp"
#include "platform/log/system_log.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace tarnovel::Diagnostics {
namespace {

using platform::Breadcrumb;
using platform::CrashClient;
using platform::CrashEvent;
using platform::CrashLevel;

// The release name uses this identifier when the bundle has no CFBundleIdentifier text.
constexpr const char* kFixedIdentifier = "com.tarnovel.Tarnovel";
// Breadcrumbs survive only with a category starting with this prefix. correctionBreadcrumb's
// "tarnovel.correction" does.
constexpr std::string_view kOwnCategoryPrefix = "tarnovel.";

// The lock guards the started flag; the client is held with it so that stopping and the
// calls made while running agree on which client runs.
struct State {
    std::mutex lock;
    bool started = false;
    // Shared ownership lets a copy taken by runningClient() outlive stop() resetting this member.
    std::shared_ptr<CrashClient> client;
    Setup setup;
};

State& state() {
    static State shared;
    return shared;
}

// Returns null whenever the client is not started, so callers need only test the pointer.
std::shared_ptr<CrashClient> runningClient() {
    std::lock_guard guard(state().lock);
    return state().started ? state().client : nullptr;
}

// Spaces, tabs and the other Unicode space separators (not line breaks), as UTF-8.
size_t spaceLengthAt(std::string_view text, size_t at, bool backwards) {
    static constexpr std::string_view kSpaces[] = {
        " ", "\t", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
        "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000",
    };
    for (std::string_view space : kSpaces) {
        // The backwards test matches the bytes that end at `at`. The size check keeps `at -
        // space.size()` from wrapping below zero at the start of the text.
        if (backwards ? (at >= space.size() && text.substr(at - space.size(), space.size()) == space)
                      : text.substr(at, space.size()) == space) {
            return space.size();
        }
    }
    return 0;
}

// Example: "\t abc " trims to "abc". A trailing line break is not in the table, so "abc\n" keeps
// it.
std::string trimSpaces(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end) {
        const size_t n = spaceLengthAt(text, begin, false);
        if (n == 0) break;
        begin += n;
    }
    while (end > begin) {
        const size_t n = spaceLengthAt(text, end, true);
        if (n == 0) break;
        end -= n;
    }
    return std::string(text.substr(begin, end - begin));
}

// Enough of a value to recognise it in the log, never the whole key.
std::string maskedForLog(const std::string& value) {
    // Example: an 8-byte value "abcdef12" logs as "abcd… (8 bytes)".
    const size_t shown = std::min<size_t>(4, value.size());
    return value.substr(0, shown) + "… (" + std::to_string(value.size()) + " bytes)";
}

// The hang watchdog posts from its own thread to an object of ours on the main thread. The
// pointer is cleared under the lock when that object goes (with the application), so a post
// racing the end of the program never reaches a destroyed object.
struct MainThreadReceiver {
    std::mutex lock;
    QObject* receiver = nullptr;
};

MainThreadReceiver& mainThread() {
    static MainThreadReceiver shared;
    return shared;
}

}  // namespace

// Called on the main thread when the client starts.
void internal::prepareMainThreadReceiver() {
    MainThreadReceiver& main = mainThread();
    std::lock_guard guard(main.lock);
    // Returns early if the receiver already exists or if there is no application yet. In the
    // second case postToMainThread returns false.
    if (main.receiver != nullptr || QCoreApplication::instance() == nullptr) return;
    // Parented to the application, so it is deleted with it and `destroyed` clears the pointer.
    main.receiver = new QObject(QCoreApplication::instance());
    QObject::connect(main.receiver, &QObject::destroyed, [] {
        std::lock_guard cleared(mainThread().lock);
        mainThread().receiver = nullptr;
    });
}

bool internal::postToMainThread(std::function<void()> task) {
    MainThreadReceiver& main = mainThread();
    std::lock_guard guard(main.lock);
    if (main.receiver == nullptr) return false;
    // The lock is held across the call, so the receiver cannot be cleared between the null check
    // and queuing. The result says whether the call was queued.
    return QMetaObject::invokeMethod(main.receiver, std::move(task), Qt::QueuedConnection);
}

namespace {

// Starts the client; the caller holds the lock.
void startLocked(State& s) {
    // Logging is on, so each start attempt with a template or malformed value writes one log line.
    const auto address = internal::dsn(s.setup.bundle);
    if (!address) return;
    internal::prepareMainThreadReceiver();
    auto started = CrashClient::start(internal::clientOptions(*address, s.setup));
    // On failure `started` stays false and no client is kept, so a later start(true) tries again.
    if (auto* error = std::get_if<platform::CrashError>(&started)) {
        // Only the host goes into the log, not the whole address.
        const std::string host = platform::CrashDsn::hostForLog(*address);
        SystemLog::write("[Tarnovel] crash reporting disabled: %s (host %s)", platform::describe(*error),
                         host.c_str());
        return;
    }
    s.client = std::move(std::get<std::unique_ptr<CrashClient>>(started));
    s.started = true;
}

void stop() {
    std::shared_ptr<CrashClient> client;
    {
        std::lock_guard guard(state().lock);
        // The client is moved out under the lock and closed after the lock is released. Callers
        // holding a copy keep the object alive but find it closed.
        if (state().started) client = std::move(state().client);
        state().started = false;
        state().client.reset();
    }
    if (client) client->close();
}

CrashEvent warningEvent(const char* message, const char* detector) {
    CrashEvent event;
    event.level = CrashLevel::warning;
    event.message = message;
    event.tags = {{"detector", detector}};
    return event;
}

}  // namespace

std::filesystem::path Setup::defaultStateFolder() {
    std::filesystem::path base;
    // XDG_STATE_HOME counts only when it is absolute, starting with '/'. A relative value falls
    // through to HOME. For example, HOME=/home/u gives
    // /home/u/.local/state/Tarnovel/crash-reports.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
        base = std::filesystem::path(home) / ".local" / "state";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return base / "Tarnovel" / "crash-reports";
}

ScopedSetup::ScopedSetup(Setup setup) {
    // The client is stopped first, so one started with the old bundle does not run on under the
    // new setup. stop() takes the lock itself, so the swap locks separately after it.
    stop();
    std::lock_guard guard(state().lock);
    state().setup = std::move(setup);
}

ScopedSetup::~ScopedSetup() {
    stop();
    std::lock_guard guard(state().lock);
    // Setup{} reads BundleInfo::main() and the default folder again, restoring the application's
    // configuration.
    state().setup = Setup{};
}

void start(bool consented) {
    State& s = state();
    std::lock_guard guard(s.lock);
    // Returns silently when already running. A false `consented` never stops the client here;
    // setConsent does that.
    if (s.started || !consented) return;
    startLocked(s);
}

void setConsent(bool consented) {
    if (consented) {
        start(true);
    } else {
        stop();
    }
}

bool hasReportingAddress() {
    std::lock_guard guard(state().lock);
    // Logging is off because this is only a query and may be asked often.
    return internal::dsn(state().setup.bundle, false).has_value();
}

bool isRunning() {
    std::lock_guard guard(state().lock);
    return state().started;
}

bool crashedLastRun() {
    // Without a running client the answer is false, even if the previous run did crash.
    const auto client = runningClient();
    return client && client->crashedLastRun();
}

void flush() {
    // Waits outside the lock, so other calls are not blocked during the wait.
    if (const auto client = runningClient()) client->flush(std::chrono::duration<double>(2.0));
}

void updateContext(std::string_view modelState, std::string_view modelVersion, std::string_view variant,
                   bool axTrusted, std::optional<std::int64_t> layer15Stems) {
    const auto client = runningClient();
    if (!client) return;
    client->setTag("model_state", std::string(modelState));
    client->setTag("model_version", std::string(modelVersion));
    client->setTag("variant", std::string(variant));
    client->setTag("ax_trusted", axTrusted ? "yes" : "no");
    // Tags overwrite earlier values. An absent stem count is sent as "disabled".
    client->setTag("layer15_stems", layer15Stems ? std::to_string(*layer15Stems) : "disabled");
}

void noteCorrection(std::int64_t decisionCount, const std::map<std::string, std::int64_t>& kindHistogram,
                    bool usedLayer2, double elapsedSeconds) {
    const auto client = runningClient();
    if (!client) return;
    client->addBreadcrumb(internal::correctionBreadcrumb(decisionCount, kindHistogram, usedLayer2, elapsedSeconds));
}

void reportLayer2Timeout(std::int64_t chunks, std::int64_t chars, double elapsedSeconds, double budgetSeconds) {
    const auto client = runningClient();
    if (!client) return;
    CrashEvent event = warningEvent("Layer 2 exceeded its wall-clock budget", "layer2_budget");
    event.extras = {
        {"chunks", chunks},
        {"chars", chars},
        {"elapsed_s", internal::roundedToHundredths(elapsedSeconds)},
        {"budget_s", internal::roundedToHundredths(budgetSeconds)},
        {"footprint_mb", currentFootprintMB()},
    };
    client->capture(std::move(event));
}

void reportUncleanShutdown(std::string_view phase, std::optional<std::int64_t> footprintMB,
                           std::optional<double> sessionSeconds, std::int64_t corrections,
                           std::optional<std::string> previousVersion) {
    const auto client = runningClient();
    if (!client) return;
    CrashEvent event = warningEvent("Previous session ended without a clean shutdown", "unclean_shutdown");
    event.extras = {{"phase", std::string(phase)}, {"corrections", corrections}};
    // Optional extras are added only when present, so an absent value is omitted rather than sent
    // empty.
    if (footprintMB) event.extras["footprint_mb"] = *footprintMB;
    if (sessionSeconds) event.extras["session_seconds"] = internal::roundedToHundredths(*sessionSeconds);
    if (previousVersion) event.extras["previous_version"] = *previousVersion;
    client->capture(std::move(event));
}

std::int64_t currentFootprintMB() {
    std::filesystem::path status;
    {
        std::lock_guard guard(state().lock);
        status = state().setup.processStatus;
    }
    const auto bytes = platform::ProcessMemory::footprintBytes(status);
    // Shifting by 20 divides by 1,048,576 and rounds down. For example, 5,500,000 bytes gives 5.
    return bytes ? static_cast<std::int64_t>(*bytes >> 20) : -1;
}

namespace internal {

const std::set<std::string, std::less<>>& allowedExtraKeys() {
    static const std::set<std::string, std::less<>> keys = {
        "chunks", "chars", "elapsed_s", "budget_s", "decision_count", "layer2_used",
        "kind_non_word", "kind_unchanged", "kind_deterministic", "kind_ambiguous", "kind_out_of_vocab",
        "phase", "footprint_mb", "session_seconds", "corrections", "previous_version", "model_version",
    };
    return keys;
}

std::optional<std::string> dsn(const BundleInfo& bundle) { return dsn(bundle, true); }

std::optional<std::string> dsn(const BundleInfo& bundle, bool log) {
    const auto value = bundle.text("SentryDSN");
    if (!value) return std::nullopt;
    const std::string trimmed = trimSpaces(*value);
    if (trimmed.empty()) return std::nullopt;
    // rfind(x, 0) == 0 is a starts-with test.
    if (trimmed.rfind(kTemplateDSNKey, 0) == 0) {
        if (log)
            SystemLog::write("[Tarnovel] crash reporting disabled: the SentryDSN build setting still holds the template DSN");
        return std::nullopt;
    }
    if (trimmed.find('@') != std::string::npos) {
        if (trimmed.find("://") != std::string::npos) return trimmed;
        return "https://" + trimmed;
    }
    if (log)
        SystemLog::write("[Tarnovel] crash reporting disabled: SentryDSN is malformed (%s) — paste it without the https:// prefix",
                         maskedForLog(trimmed).c_str());
    return std::nullopt;
}

std::string releaseName(const BundleInfo& bundle) {
    const std::string identifier = bundle.text("CFBundleIdentifier").value_or(kFixedIdentifier);
    return identifier + "@" + AppInfo::shortVersionFrom(bundle) + "+" + AppInfo::buildVersionFrom(bundle);
}

platform::CrashOptions clientOptions(const std::string& dsn, const Setup& setup) {
    platform::CrashOptions options;
    options.dsn = dsn;
    options.release = releaseName(setup.bundle);
    options.dist = AppInfo::buildVersionFrom(setup.bundle);
    options.environment = "production";
    options.sendDefaultPii = false;
    options.enableSwizzling = false;
    options.enableAutoPerformanceTracing = false;
    options.enableNetworkTracking = false;
    options.enableNetworkBreadcrumbs = false;
    options.enableFileIOTracing = false;
    options.enableCaptureFailedHTTPRequests = false;
    options.enableAutoBreadcrumbs = false;
    options.tracesSampleRate = 0;
    options.enableAppHangTracking = true;
    options.appHangTimeout = std::chrono::duration<double>(3.0);
    options.maxBreadcrumbs = 40;
    // scrub always returns an event, so this hook never drops an event; it only strips data from
    // it.
    options.beforeSend = [](CrashEvent event) -> std::optional<CrashEvent> { return scrub(std::move(event)); };
    options.beforeBreadcrumb = keepOwnBreadcrumb;
    options.stateFolder = setup.stateFolder;
    // The hang watchdog reaches the main thread through the receiver made in startLocked.
    options.mainThreadPoster = postToMainThread;
    options.contexts = CrashClient::systemContexts();
    return options;
}

CrashEvent scrub(CrashEvent event) {
    event.user.reset();
    event.request.reset();
    event.serverName.reset();
    std::erase_if(event.breadcrumbs,
                  [](const Breadcrumb& crumb) { return crumb.category.rfind(kOwnCategoryPrefix, 0) != 0; });
    // Any extra outside the 17 allowed keys is removed.
    std::erase_if(event.extras, [](const auto& entry) { return !allowedExtraKeys().contains(entry.first); });
    // Only the "name" entry is removed; the rest of the device context stays.
    if (auto device = event.contexts.find("device"); device != event.contexts.end()) device->second.erase("name");
    return event;
}

std::optional<Breadcrumb> keepOwnBreadcrumb(Breadcrumb breadcrumb) {
    if (breadcrumb.category.rfind(kOwnCategoryPrefix, 0) != 0) return std::nullopt;
    return breadcrumb;
}

Breadcrumb correctionBreadcrumb(std::int64_t decisionCount, const std::map<std::string, std::int64_t>& kindHistogram,
                                bool usedLayer2, double elapsedSeconds) {
    Breadcrumb crumb;
    crumb.level = CrashLevel::info;
    crumb.category = "tarnovel.correction";
    crumb.type = "default";
    crumb.data = {
        {"decision_count", decisionCount},
        {"layer2_used", usedLayer2},
        {"elapsed_s", roundedToHundredths(elapsedSeconds)},
    };
    // Kind "out_of_vocab" becomes data key "kind_out_of_vocab". Breadcrumb data is not checked
    // against allowedExtraKeys.
    for (const auto& [kind, count] : kindHistogram) crumb.data["kind_" + kind] = count;
    return crumb;
}

// Example: 0.125 gives 12.5, which rounds to 13, giving 0.13. Likewise -0.125 gives -0.13.
double roundedToHundredths(double value) { return std::round(value * 100.0) / 100.0; }

}  // namespace internal
}  // namespace tarnovel::Diagnostics
