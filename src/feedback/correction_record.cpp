/*
 * Gives the correction record its behaviour: whether any token decision went to Layer 2, a round
 * trip between each complaint and its fixed raw text, and the id as upper-case text without
 * braces.
 */
#include "feedback/correction_record.hpp"

#include <algorithm>

namespace tarnovel {

bool CorrectionRecord::usedLayer2() const {
    return std::any_of(decisions.begin(), decisions.end(), [](const TokenDecision& decision) {
        return decision.kind == TokenDecision::Kind::ambiguous || decision.kind == TokenDecision::Kind::outOfVocab;
    });
}

std::string_view CorrectionRecord::rawValue(Complaint complaint) {
    switch (complaint) {
        case Complaint::wrongChange: return "wrong_change";
        case Complaint::missedChange: return "missed_change";
    }
    return {};
}

std::optional<CorrectionRecord::Complaint> CorrectionRecord::complaintFromRawValue(std::string_view raw) {
    // Tries both complaints in turn, so a raw value that matches neither, or differs only in case,
    // yields none.
    for (Complaint complaint : {Complaint::wrongChange, Complaint::missedChange}) {
        if (rawValue(complaint) == raw) return complaint;
    }
    return std::nullopt;
}

std::string uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

}  // namespace tarnovel
