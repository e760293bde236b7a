#include "feedback/correction_feedback.hpp"

#include "app/app_info.hpp"
#include "app/bundle_info.hpp"
#include "feedback/feedback_endpoint.hpp"
#include "feedback/report_json.hpp"
#include "feedback/report_queue.hpp"
#include "feedback/report_sender.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/files/atomic_file.hpp"
#include "platform/files/data_folders.hpp"
#include "platform/log/system_error_text.hpp"
#include "platform/log/system_log.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <system_error>

namespace tarnovel {
namespace {

constexpr const char* kInstallIDKey = "feedback.installID";

int countQueued(const std::filesystem::path& folder) {
    const auto files = ReportQueue::files(folder);
    return files ? static_cast<int>(files->size()) : 0;
}

// The language the interface is shown in: each catalogue translates this marker into its own
// code, so the answer follows the catalogue actually installed.
std::string interfaceLanguage() {
    const QString code = QCoreApplication::translate(
        "tarnovel::CorrectionFeedback", "en", "The code of the language this catalogue translates into, such as bs.");
    return code.isEmpty() ? std::string("en") : code.toStdString();
}

// Whether a file is done with after the endpoint's answer; false keeps it and stops the flush.
bool isDoneWith(const ReportSender::Result& result) {
    if (const auto* error = std::get_if<platform::TransferError>(&result)) {
        if (error->code != platform::TransferError::cancelledCode) {
            SystemLog::write("[Tarnovel] feedback send failed: %s", error->description.c_str());
        }
        return false;
    }
    const int status = std::get<platform::PostResponse>(result).status;
    if (status == 0) return false;  // not an HTTP answer
    if (status >= 200 && status <= 299) return true;
    if (status == 429 || status >= 500) return false;
    // Everything else is a rejection, a redirect included: a moved endpoint is not followed
    // (the token would go wherever it points), and keeping the report would stall the queue
    // behind it until the oldest reports were trimmed away.
    SystemLog::write("[Tarnovel] feedback rejected (%d); dropping the report", status);
    return true;
}

}  // namespace

QString CorrectionFeedback::SubmitError::localizedDescription() const {
    switch (kind) {
        case Kind::tooLarge:
            return CorrectionFeedback::tr("This selection is too long to report (%1 KB). Try reporting just the "
                                          "sentence that came out wrong.")
                .arg(bytes / 1024);
        case Kind::writeFailed:
            // The system's reason in the interface language; a report that cannot be encoded
            // has no reason the user could act on.
            if (cause) return CorrectionFeedback::tr("Couldn't save the report: %1").arg(SystemErrorText::reason(cause));
            return CorrectionFeedback::tr("Couldn't save the report.");
    }
    return {};
}

CorrectionFeedback::Settings CorrectionFeedback::Settings::standard() {
    Settings settings;
    settings.queueFolder = platform::DataFolders::application() / "feedback-reports";
    settings.endpoint = FeedbackEndpoint::endpointFrom(BundleInfo::main());
    settings.token = FeedbackEndpoint::tokenFrom(BundleInfo::main());
    return settings;
}

CorrectionFeedback& CorrectionFeedback::shared() {
    // Lives until the process ends. An upload still running when the application object goes
    // (after the quit's last flush had its time) is cut short then, so that no transfer runs
    // while the process tears its libraries down.
    static CorrectionFeedback* const instance = [] {
        auto* created = new CorrectionFeedback(Settings::standard());
        qAddPostRoutine([] { CorrectionFeedback::shared().sender_->stop(); });
        return created;
    }();
    return *instance;
}

CorrectionFeedback::CorrectionFeedback(Settings settings, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      queuedCount_(countQueued(settings_.queueFolder)),
      sender_(std::make_unique<ReportSender>(this)) {}

CorrectionFeedback::~CorrectionFeedback() = default;

std::string CorrectionFeedback::installID() {
    static const std::string id = [] {
        platform::UserDefaults& defaults = platform::UserDefaults::standard();
        if (auto stored = defaults.text(kInstallIDKey)) return *stored;
        const std::string made = uuidText(QUuid::createUuid());
        defaults.setText(kInstallIDKey, made);
        return made;
    }();
    return id;
}

std::vector<FeedbackReport::TraceToken> CorrectionFeedback::trace(const std::vector<TokenDecision>& decisions) {
    return FeedbackReports::trace(decisions);
}

void CorrectionFeedback::remember(CorrectionRecord record) {
    setLastCorrection(std::move(record));
    const std::uint64_t token = ++recordToken_;
    QTimer::singleShot(settings_.lastCorrectionLifetime, this, [this, token] {
        if (recordToken_ == token) setLastCorrection(std::nullopt);
    });
}

std::optional<CorrectionFeedback::SubmitError> CorrectionFeedback::submit(
    const CorrectionRecord& record, const std::string& original, const std::string& corrected,
    const std::string& suggested, const std::string& note) {
    const ReportContext context{installID(), std::chrono::system_clock::now(), AppInfo::shortVersion(),
                                AppInfo::buildVersion(), interfaceLanguage()};
    const FeedbackReport report = FeedbackReports::make(record, {original, corrected, suggested, note}, context);
    auto encoded = ReportJson::encode(report);
    if (const auto* error = std::get_if<ReportJson::EncodeError>(&encoded)) {
        SystemLog::write("[Tarnovel] report not saved: %s", ReportJson::describe(*error));
        return SubmitError{SubmitError::Kind::writeFailed, 0, ReportJson::describe(*error), {}};
    }
    const std::string& json = std::get<std::string>(encoded);
    const auto bytes = static_cast<std::int64_t>(json.size());
    if (bytes > maxReportBytes) return SubmitError{SubmitError::Kind::tooLarge, bytes, {}, {}};

    std::error_code folderError;
    std::filesystem::create_directories(settings_.queueFolder, folderError);
    // Reports hold the user's text: the folder is the user's alone, whatever the home allows.
    if (!folderError)
        std::filesystem::permissions(settings_.queueFolder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, folderError);
    if (folderError) {
        SystemLog::write("[Tarnovel] report not saved: %s", folderError.message().c_str());
        return SubmitError{SubmitError::Kind::writeFailed, 0, folderError.message(), folderError};
    }
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::filesystem::path file =
        settings_.queueFolder / ReportQueue::fileName(now.time_since_epoch().count(), record.id);
    // A submit killed between its rename and its trim leaves one report over the cap: trimmed
    // here first, so that another such kill cannot leave two.
    ReportQueue::trim(settings_.queueFolder, maxQueuedReports);
    try {
        // Written under a hidden temporary name and renamed: a report is in the queue whole
        // or not at all.
        platform::AtomicFile::write(file, json);
    } catch (const std::system_error& error) {
        SystemLog::write("[Tarnovel] report not saved: %s", error.code().message().c_str());
        return SubmitError{SubmitError::Kind::writeFailed, 0, error.code().message(), error.code()};
    }

    lastSavedFile_ = file;
    ++recordToken_;
    setLastCorrection(std::nullopt);
    ReportQueue::trim(settings_.queueFolder, maxQueuedReports);
    if (const auto files = ReportQueue::files(settings_.queueFolder)) setQueuedCount(static_cast<int>(files->size()));
    flush();
    return std::nullopt;
}

void CorrectionFeedback::flush() {
    if (!settings_.endpoint || isFlushing_) return;
    auto files = std::make_shared<std::vector<std::filesystem::path>>(
        ReportQueue::files(settings_.queueFolder).value_or(std::vector<std::filesystem::path>{}));
    if (files->empty()) {
        setQueuedCount(0);
        return;
    }
    isFlushing_ = true;
    QTimer::singleShot(0, this, [this, files] { sendNext(files, 0); });
}

void CorrectionFeedback::sendNext(std::shared_ptr<std::vector<std::filesystem::path>> files, std::size_t index) {
    for (; index < files->size(); ++index) {
        const std::filesystem::path& file = (*files)[index];
        auto body = ReportQueue::read(file, static_cast<std::size_t>(maxReportBytes));
        if (const auto* refusal = std::get_if<ReportQueue::Refusal>(&body)) {
            // Only the queue's own file name is logged: it holds no user text.
            SystemLog::write("[Tarnovel] feedback queue file %s %s; dropping it", file.filename().c_str(),
                             ReportQueue::describe(*refusal));
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
            continue;
        }
        platform::PostRequest request;
        request.url = *settings_.endpoint;
        request.headers.emplace_back("Content-Type", "application/json");
        if (settings_.token) request.headers.emplace_back("Authorization", "Bearer " + *settings_.token);
        request.body = std::move(std::get<std::string>(body));
        request.timeout = settings_.requestTimeout;
        sender_->send(std::move(request), [this, files, index](ReportSender::Result result) {
            if (!isDoneWith(result)) {
                finishFlush();
                return;
            }
            std::error_code ignored;
            std::filesystem::remove((*files)[index], ignored);
            sendNext(files, index + 1);
        });
        return;
    }
    finishFlush();
}

void CorrectionFeedback::finishFlush() {
    isFlushing_ = false;
    setQueuedCount(countQueued(settings_.queueFolder));
    emit flushFinished();
}

void CorrectionFeedback::setLastCorrection(std::optional<CorrectionRecord> record) {
    const bool changed = record.has_value() || lastCorrection_.has_value();
    lastCorrection_ = std::move(record);
    if (changed) emit lastCorrectionChanged();
}

void CorrectionFeedback::setQueuedCount(int count) {
    if (count == queuedCount_) return;
    queuedCount_ = count;
    emit queuedCountChanged();
}

}  // namespace tarnovel
