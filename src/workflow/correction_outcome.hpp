#pragma once

#include <QString>

#include <chrono>

namespace tarnovel {

// How one correction ended, as the indicator shows it.
struct CorrectionOutcome {
    // In declaration order of the outcomes.
    enum class Kind { failed, corrected, copied, unchanged, cancelled };

    Kind kind = Kind::corrected;
    // The short failure title, already translated; only for `failed`, shown as it is.
    QString title;
    // Only for `copied`: the result waits for a terminal, which pastes with other keys.
    bool toTerminal = false;

    static CorrectionOutcome failed(QString title) { return {Kind::failed, std::move(title)}; }
    static CorrectionOutcome corrected() { return {Kind::corrected, {}}; }
    static CorrectionOutcome copied(bool toTerminal = false) { return {Kind::copied, {}, toTerminal}; }
    static CorrectionOutcome unchanged() { return {Kind::unchanged, {}}; }
    static CorrectionOutcome cancelled() { return {Kind::cancelled, {}}; }

    // Same kind and, for failures, equal titles; for copies, the same kind of target.
    friend bool operator==(const CorrectionOutcome& a, const CorrectionOutcome& b) {
        return a.kind == b.kind && (a.kind != Kind::failed || a.title == b.title) &&
               (a.kind != Kind::copied || a.toTerminal == b.toTerminal);
    }
};

// How long the card shows `outcome` when it offers no report (a reportable card stays
// `reportableDisplayTime` whatever the outcome).
std::chrono::milliseconds displayTime(const CorrectionOutcome& outcome);
inline constexpr std::chrono::milliseconds reportableDisplayTime{2500};

}  // namespace tarnovel
