/*
 * Keeps a record of the current run in the user defaults and reads back what the previous run left
 * there. beginSession returns that record only when the previous run never cleared its dirty flag,
 * and then overwrites every key for this run. recordPhase, recordCorrection and
 * recordReportingEnabled update the record while the program runs, and markCleanExit clears the
 * flag at a normal quit. The correction count is held both in a process-wide counter and in the
 * defaults, and beginSession resets both.
 */
#include "diagnostics/session_marker.hpp"

#include "app/app_info.hpp"
#include "diagnostics/diagnostics.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/log/system_log.hpp"

#include <chrono>

namespace tarnovel::SessionMarker {
namespace {

using platform::UserDefaults;

// The in-memory correction count of this run. The defaults only mirror it, so recordCorrection
// never reads the stored value back.
std::int64_t& counter() {
    static std::int64_t count = 0;
    return count;
}

}  // namespace

std::string_view rawValue(Phase phase) {
    switch (phase) {
        case Phase::starting: return "starting";
        case Phase::idle: return "idle";
        case Phase::loadingModel: return "loadingModel";
        case Phase::correcting: return "correcting";
        case Phase::installingModel: return "installingModel";
    }
    // Reached only for a value outside the enumerators. It falls back to the same name that
    // beginSession assumes when no phase was stored.
    return "idle";
}

std::optional<PreviousSession> beginSession(bool reportingEnabled) {
    UserDefaults& defaults = UserDefaults::standard();
    std::optional<PreviousSession> previous;
    // A missing dirty flag, as on a first launch, counts as clean, so no record is returned.
    if (defaults.boolean(Keys::dirty).value_or(false)) {
        PreviousSession record;
        record.phase = defaults.text(Keys::phase).value_or("idle");
        record.footprintMB = defaults.integer(Keys::footprintMB);
        if (const auto started = defaults.date(Keys::startedAt)) {
            // In floating seconds: the difference of two dates the clock can hold may not fit it
            // (a start stored 285 years before 1970).
            using Seconds = std::chrono::duration<double>;
            // For example, a start stored 90 seconds before this launch gives a duration of 90.0.
            record.duration = Seconds(UserDefaults::Clock::now().time_since_epoch()).count() -
                              Seconds(started->time_since_epoch()).count();
        }
        record.corrections = defaults.integer(Keys::corrections).value_or(0);
        record.version = defaults.text(Keys::appVersion);
        record.reportingWasEnabled = defaults.boolean(Keys::reportingEnabled).value_or(false);
        previous = std::move(record);
    }

    // The previous record has to be read before these writes, because they overwrite every key it
    // came from. The footprint is removed rather than reset, so a session that never measures one
    // is reported as "unknown".
    counter() = 0;
    defaults.setBoolean(Keys::dirty, true);
    defaults.setText(Keys::phase, rawValue(Phase::starting));
    defaults.setDate(Keys::startedAt, UserDefaults::Clock::now());
    defaults.setInteger(Keys::corrections, 0);
    defaults.setText(Keys::appVersion, AppInfo::shortVersion() + "+" + AppInfo::buildVersion());
    defaults.setBoolean(Keys::reportingEnabled, reportingEnabled);
    defaults.remove(Keys::footprintMB);
    // Written to disk at once, so that a crash right after launch still finds the dirty flag at
    // the next start.
    defaults.synchronize();
    return previous;
}

void reportIfUnclean(const std::optional<PreviousSession>& previous, bool crashedLastRun) {
    if (!previous || crashedLastRun || !previous->reportingWasEnabled) return;
    const std::string footprint = previous->footprintMB ? std::to_string(*previous->footprintMB) : "unknown";
    SystemLog::write("[Tarnovel] previous session ended uncleanly in phase %s at %s MB", previous->phase.c_str(),
                     footprint.c_str());
    Diagnostics::reportUncleanShutdown(previous->phase, previous->footprintMB, previous->duration,
                                       previous->corrections, previous->version);
}

void recordPhase(Phase phase) {
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setText(Keys::phase, rawValue(phase));
    const std::int64_t footprint = Diagnostics::currentFootprintMB();
    if (footprint >= 0) defaults.setInteger(Keys::footprintMB, footprint);
    defaults.synchronize();
}

void recordCorrection() {
    ++counter();
    UserDefaults::standard().setInteger(Keys::corrections, counter());
}

void markCleanExit() {
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setBoolean(Keys::dirty, false);
    defaults.synchronize();
}

void recordReportingEnabled(bool enabled) { UserDefaults::standard().setBoolean(Keys::reportingEnabled, enabled); }

std::int64_t correctionCount() { return counter(); }

}  // namespace tarnovel::SessionMarker
