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

    static CorrectionOutcome failed(QString title) { return {Kind::failed, std::move(title)}; }
    static CorrectionOutcome corrected() { return {Kind::corrected, {}}; }
    static CorrectionOutcome copied() { return {Kind::copied, {}}; }
    static CorrectionOutcome unchanged() { return {Kind::unchanged, {}}; }
    static CorrectionOutcome cancelled() { return {Kind::cancelled, {}}; }

    // Same kind and, for failures, equal titles.
    friend bool operator==(const CorrectionOutcome& a, const CorrectionOutcome& b) {
        return a.kind == b.kind && (a.kind != Kind::failed || a.title == b.title);
    }
};

// How long the card shows `outcome` when it offers no report (a reportable card stays
// `reportableDisplayTime` whatever the outcome).
std::chrono::milliseconds displayTime(const CorrectionOutcome& outcome);
inline constexpr std::chrono::milliseconds reportableDisplayTime{2500};

}  // namespace tarnovel
