/*
 * Builds the report document from a correction record, the texts the user submitted and the run
 * context. make first compares the submitted original and corrected texts with the record's, by
 * canonical equivalence. If either one differs, the report is marked redacted and carries neither
 * the Layer 1 output nor the token trace, both of which come from the record's texts rather than
 * the user's. Otherwise trace keeps only the decisions worth showing. The timestamp is formatted
 * in UTC by internetDateTime.
 */
#include "feedback/feedback_report.hpp"

#include "engine/unicode_text.hpp"
#include "models/model_release.hpp"

#include <ctime>

namespace tarnovel::FeedbackReports {
namespace {

// These two kinds are the ones flagged toLayer2 in the trace, and they are kept there even when
// the token came out unchanged.
bool goesToLayer2(TokenDecision::Kind kind) {
    return kind == TokenDecision::Kind::ambiguous || kind == TokenDecision::Kind::outOfVocab;
}

}  // namespace

std::vector<FeedbackReport::TraceToken> trace(const std::vector<TokenDecision>& decisions) {
    std::vector<FeedbackReport::TraceToken> entries;
    for (const TokenDecision& decision : decisions) {
        const bool toLayer2 = goesToLayer2(decision.kind);
        // A token whose output is canonically equal to its original, for example the same letter
        // in composed and decomposed form, changed nothing and is dropped unless it went to Layer
        // 2.
        if (!toLayer2 && UnicodeText::canonicallyEqual(decision.output, decision.original)) continue;
        entries.push_back({decision.original, decision.output, std::string(TokenDecision::rawValue(decision.kind)),
                           toLayer2});
    }
    return entries;
}

// Canonical equivalence rather than byte equality, so a text that differs only in its Unicode
// normalisation form does not count as edited.
bool isRedacted(const CorrectionRecord& record, std::string_view original, std::string_view corrected) {
    return !UnicodeText::canonicallyEqual(original, record.original) ||
           !UnicodeText::canonicallyEqual(corrected, record.corrected);
}

FeedbackReport make(const CorrectionRecord& record, const SubmittedTexts& texts, const ReportContext& context) {
    const bool redacted = isRedacted(record, texts.original, texts.corrected);
    FeedbackReport report;
    report.schema = 1;
    report.reportId = uuidText(record.id);
    report.installId = context.installId;
    report.reportedAt = internetDateTime(context.reportedAt);
    report.appVersion = context.appVersion;
    report.build = context.build;
    report.modelVersion = std::string(ModelRelease::version);
    report.variant = std::string(BCSVariants::rawValue(record.variant));
    report.uiLanguage = context.uiLanguage;
    report.complaint = std::string(CorrectionRecord::rawValue(record.complaint));
    report.original = texts.original;
    // An empty string rather than a missing field, because every field is always present in the
    // document.
    report.layer1Output = redacted ? std::string() : record.layer1Output;
    report.corrected = texts.corrected;
    report.suggested = texts.suggested;
    report.note = texts.note;
    report.elapsedS = record.elapsed;
    report.usedLayer2 = record.usedLayer2();
    // Counts all decisions, including those trace drops, so it can be larger than the trace's
    // length.
    report.decisionCount = static_cast<std::int64_t>(record.decisions.size());
    // When redacted, the trace stays empty.
    if (!redacted) report.trace = trace(record.decisions);
    report.redacted = redacted;
    return report;
}

std::string internetDateTime(std::chrono::system_clock::time_point moment) {
    // Floors to whole seconds first, so 13:09:54.9 is written as 13:09:54 and never rounded up.
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(moment));
    std::tm utc{};
    // gmtime_r converts to UTC whatever the local time zone, and writes into the caller's struct
    // rather than shared storage.
    gmtime_r(&seconds, &utc);
    char text[32];
    // A four-digit year gives 20 characters, well within the 32 available; strftime returns 0 when
    // the text does not fit, and that would yield an empty string.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

}  // namespace tarnovel::FeedbackReports
