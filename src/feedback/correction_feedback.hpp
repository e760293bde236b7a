#pragma once

#include "feedback/correction_record.hpp"
#include "feedback/feedback_report.hpp"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tarnovel {

class ReportSender;

// The one report service of the process. Holds the last correction for a while so that it
// can be reported, saves submitted reports as JSON files in a queue folder, and uploads them
// one at a time to the configured endpoint. Main thread only.
class CorrectionFeedback final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds lastCorrectionLifetime{300};
    static constexpr std::int64_t maxReportBytes = 32768;  // accepted, inclusive
    static constexpr int maxQueuedReports = 200;
    static constexpr std::chrono::seconds requestTimeout{20};

    // Why a report could not be saved; its text is the user's.
    struct SubmitError {
        enum class Kind { tooLarge, writeFailed };
        Kind kind = Kind::writeFailed;
        std::int64_t bytes = 0;  // tooLarge: the size of the report JSON
        std::string detail;      // writeFailed: what went wrong underneath (for the log)
        std::error_code cause;   // writeFailed: the system's error, when one caused it
        QString localizedDescription() const;
    };

    // Everything the service takes from its surroundings.
    struct Settings {
        std::filesystem::path queueFolder;
        std::optional<std::string> endpoint;
        std::optional<std::string> token;
        std::chrono::milliseconds lastCorrectionLifetime = CorrectionFeedback::lastCorrectionLifetime;
        std::chrono::milliseconds requestTimeout = CorrectionFeedback::requestTimeout;

        // "feedback-reports" in the application folder, and the build's endpoint and token.
        static Settings standard();
    };

    // The process-wide service, created on first use with the standard settings.
    static CorrectionFeedback& shared();

    explicit CorrectionFeedback(Settings settings, QObject* parent = nullptr);
    ~CorrectionFeedback() override;

    // The correction that can be reported now, if any.
    const std::optional<CorrectionRecord>& lastCorrection() const { return lastCorrection_; }
    // The number of report files in the queue as last counted.
    int queuedCount() const { return queuedCount_; }
    bool hasEndpoint() const { return settings_.endpoint.has_value(); }
    const std::filesystem::path& queueFolder() const { return settings_.queueFolder; }

    // Holds `record` as the last correction for the lifetime; a newer one replaces it.
    void remember(CorrectionRecord record);

    // Saves the report of `record` with the user's texts in the queue, clears the last
    // correction and starts a flush. On failure nothing is saved and nothing changes.
    std::optional<SubmitError> submit(const CorrectionRecord& record, const std::string& original,
                                      const std::string& corrected, const std::string& suggested,
                                      const std::string& note);

    // The file the last successful submit saved, while there is one.
    const std::optional<std::filesystem::path>& lastSavedFile() const { return lastSavedFile_; }

    // Starts sending the queue, oldest first, if there is an endpoint and no flush runs;
    // returns at once.
    void flush();
    bool isFlushing() const { return isFlushing_; }

    // The trace of a run's decisions.
    static std::vector<FeedbackReport::TraceToken> trace(const std::vector<TokenDecision>& decisions);

    // The install identifier, created and stored in the user defaults by its first use.
    static std::string installID();

signals:
    void lastCorrectionChanged();
    void queuedCountChanged();
    // A flush has ended (its list done, or stopped at a report that must be kept).
    void flushFinished();

private:
    void setLastCorrection(std::optional<CorrectionRecord> record);
    void setQueuedCount(int count);
    void sendNext(std::shared_ptr<std::vector<std::filesystem::path>> files, std::size_t index);
    void finishFlush();

    Settings settings_;
    std::optional<CorrectionRecord> lastCorrection_;
    std::optional<std::filesystem::path> lastSavedFile_;
    int queuedCount_ = 0;
    std::uint64_t recordToken_ = 0;
    bool isFlushing_ = false;
    std::unique_ptr<ReportSender> sender_;
};

}  // namespace tarnovel
