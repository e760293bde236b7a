#pragma once

#include "engine/bcs_variant.hpp"
#include "engine/token_decision.hpp"

#include <QUuid>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovel {

// One finished correction, held so that the user can report it. Built once with every field
// by the coordinator and never changed afterwards. Texts are UTF-8.
struct CorrectionRecord {
    // What the user is expected to complain about, preset from the outcome of the run.
    enum class Complaint {
        wrongChange,   // "wrong_change": the corrected text was written back
        missedChange,  // "missed_change": the output equalled the input
    };

    QUuid id;                 // new for every run; the report's id and part of its file name
    std::string original;     // the selection as captured
    std::string layer1Output; // after Layers 1 and 1.5; empty when that stage did not report
    std::string corrected;    // the final output
    std::vector<TokenDecision> decisions;  // one per token of the final result, in text order
    BCSVariant variant = BCSVariant::ijekavica;
    Complaint complaint = Complaint::wrongChange;
    double elapsed = 0;       // seconds from capturedAt until the pipeline returned
    std::chrono::system_clock::time_point capturedAt;

    // True when a decision has kind ambiguous or outOfVocab (the kinds sent to Layer 2).
    bool usedLayer2() const;

    static std::string_view rawValue(Complaint complaint);
    // Exactly "wrong_change" or "missed_change" (case-sensitive); none otherwise.
    static std::optional<Complaint> complaintFromRawValue(std::string_view raw);
};

// The record's id as reports and file names write it: 36 upper-case hexadecimal characters
// in groups 8-4-4-4-12.
std::string uuidText(const QUuid& id);

}  // namespace tarnovel
