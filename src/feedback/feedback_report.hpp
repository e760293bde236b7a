#pragma once

#include "feedback/correction_record.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnovel {

// One correction report: the JSON document that is both a queue file and an upload body.
// Every field is always present.
struct FeedbackReport {
    // One interesting token of the run.
    struct TraceToken {
        std::string token;   // the decision's original
        std::string output;  // the decision's output
        std::string kind;    // the raw value of the decision's kind
        bool toLayer2 = false;

        friend bool operator==(const TraceToken&, const TraceToken&) = default;
    };

    std::int64_t schema = 1;
    std::string reportId;
    std::string installId;
    std::string reportedAt;  // UTC, whole seconds, "Z"
    std::string appVersion;
    std::string build;
    std::string modelVersion;
    std::string variant;
    std::string uiLanguage;
    std::string complaint;
    std::string original;
    std::string layer1Output;
    std::string corrected;
    std::string suggested;
    std::string note;
    double elapsedS = 0;
    bool usedLayer2 = false;
    std::int64_t decisionCount = 0;
    std::vector<TraceToken> trace;
    bool redacted = false;

    friend bool operator==(const FeedbackReport&, const FeedbackReport&) = default;
};

// The texts the report window hands over with a record.
struct SubmittedTexts {
    std::string original;
    std::string corrected;
    std::string suggested;
    std::string note;
};

// What a report carries besides the record and the user's texts.
struct ReportContext {
    std::string installId;
    std::chrono::system_clock::time_point reportedAt;
    std::string appVersion;
    std::string build;
    std::string uiLanguage;
};

namespace FeedbackReports {

// The decisions whose output differs from their original, or whose kind is ambiguous or
// outOfVocab, in text order.
std::vector<FeedbackReport::TraceToken> trace(const std::vector<TokenDecision>& decisions);

// True when a submitted text differs from the record's (by canonical equivalence).
bool isRedacted(const CorrectionRecord& record, std::string_view original, std::string_view corrected);

// The report of `record` with the user's texts; a redacted report leaves out the Layer 1
// output and the trace.
FeedbackReport make(const CorrectionRecord& record, const SubmittedTexts& texts, const ReportContext& context);

// "2026-12-14T13:09:54Z", whatever the local time zone.
std::string internetDateTime(std::chrono::system_clock::time_point moment);

}  // namespace FeedbackReports
}  // namespace tarnovel
