#pragma once

#include "engine/correction_stage.hpp"

#include <QObject>

#include <optional>
#include <string>

namespace tarnovel {

// The visible state of the correction workflow, written by the coordinator and shown by the
// tray. Main thread only. Every write is signalled, also when the value does not change, so
// that observers re-render.
class AppState final : public QObject {
    Q_OBJECT

public:
    // processing(stage), idle or error.
    class Status final {
    public:
        enum class Kind { processing, idle, error };

        static Status processing(CorrectionStage stage) { return Status(Kind::processing, stage); }
        static Status idle() { return Status(Kind::idle, {}); }
        static Status error() { return Status(Kind::error, {}); }

        Kind kind() const { return kind_; }
        // The stage of a processing status; none for the other cases.
        std::optional<CorrectionStage> stage() const {
            return kind_ == Kind::processing ? std::optional(stage_) : std::nullopt;
        }

        // Processing values are equal only with equal stages; other cases by their case.
        friend bool operator==(const Status& a, const Status& b) {
            return a.kind_ == b.kind_ && (a.kind_ != Kind::processing || a.stage_ == b.stage_);
        }

    private:
        Status(Kind kind, CorrectionStage stage) : kind_(kind), stage_(stage) {}
        Kind kind_;
        CorrectionStage stage_;
    };

    AppState() = default;

    const Status& status() const { return status_; }
    void setStatus(Status status);

    // The long message of the last failure; kept until the next failure replaces it.
    const std::optional<std::string>& lastErrorMessage() const { return lastErrorMessage_; }
    void setLastErrorMessage(std::optional<std::string> message);

signals:
    void statusChanged();
    void lastErrorMessageChanged();

private:
    Status status_ = Status::idle();
    std::optional<std::string> lastErrorMessage_;
};

}  // namespace tarnovel
