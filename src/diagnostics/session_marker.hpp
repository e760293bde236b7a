#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Detects that the previous run ended without a clean shutdown and reports it once. A marker in
// the user defaults is set dirty at launch, follows the phase, the memory footprint and the
// number of corrections, and is cleared at a normal quit; a launch that finds it still dirty
// reads it as the record of an unclean previous session. Main thread only.
namespace tarnovel::SessionMarker {

enum class Phase { starting, idle, loadingModel, correcting, installingModel };
// The case name: "starting", "loadingModel", ...
std::string_view rawValue(Phase phase);

// A session that did not end cleanly.
struct PreviousSession {
    std::string phase;                       // the last recorded phase; "idle" when none was stored
    std::optional<std::int64_t> footprintMB;  // the last footprint measured
    std::optional<double> duration;           // seconds from that session's start to this launch
    std::int64_t corrections = 0;
    std::optional<std::string> version;       // that session's short version + "+" + build
    bool reportingWasEnabled = false;         // consent to crash reporting in that session

    friend bool operator==(const PreviousSession&, const PreviousSession&) = default;
};

// The user-defaults keys of the marker.
namespace Keys {
inline constexpr const char* dirty = "diagnostics.session.dirty";
inline constexpr const char* startedAt = "diagnostics.session.startedAt";
inline constexpr const char* phase = "diagnostics.session.phase";
inline constexpr const char* corrections = "diagnostics.session.corrections";
inline constexpr const char* footprintMB = "diagnostics.session.footprintMB";
inline constexpr const char* appVersion = "diagnostics.session.appVersion";
inline constexpr const char* reportingEnabled = "diagnostics.session.reportingEnabled";
}  // namespace Keys

// Reads the previous session's marker (a record only when it was left dirty), then starts
// this session's marker and writes it to disk at once. Called once at start-up.
std::optional<PreviousSession> beginSession(bool reportingEnabled);
// Logs and reports the previous session when there is a record, the client did not report a
// crash of that run, and that session had consented. The event itself leaves only when crash
// reporting runs now.
void reportIfUnclean(const std::optional<PreviousSession>& previous, bool crashedLastRun);
// Stores the phase and the current footprint (when it can be measured), at once.
void recordPhase(Phase phase);
// Counts one finished correction (saved by the defaults in their own time).
void recordCorrection();
// Marks the session as ended cleanly, at once. Called when the application quits normally.
void markCleanExit();
// Stores the consent (saved by the defaults in their own time).
void recordReportingEnabled(bool enabled);

// The corrections counted in this session.
std::int64_t correctionCount();

}  // namespace tarnovel::SessionMarker
