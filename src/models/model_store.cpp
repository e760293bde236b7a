/*
 * Drives the model through its states on the main thread. refresh reads the disk and any listed
 * transfers; startDownloadIfNeeded checks configuration, an existing archive and free space before
 * starting a resumable transfer. Progress, completion and failure come back as queued calls, and a
 * finished transfer goes to verifyAndInstall, which checks and unpacks on a jthread and posts the
 * result back. Results are applied only while their transfer id or install generation is current,
 * and every change passes through setState.
 */
#include "models/model_store.hpp"

#include "models/download_delegate.hpp"
#include "models/model_disk.hpp"
#include "platform/files/atomic_file.hpp"
#include "platform/files/data_folders.hpp"
#include "platform/http/resume_record.hpp"
#include "platform/log/system_log.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <system_error>

namespace tarnovel {

namespace fs = std::filesystem;

ModelStore::ModelStore(QObject* parent) : ModelStore(Settings{}, parent) {}

ModelStore::ModelStore(Settings settings, QObject* parent) : QObject(parent), settings_(std::move(settings)) {
    if (auto* app = QCoreApplication::instance()) connect(app, &QCoreApplication::aboutToQuit, this, &ModelStore::stopForQuit);
}

ModelStore::~ModelStore() {
    stopForQuit();
    session_.reset();  // joins the worker before the delegate goes
    delegate_.reset();
}

const fs::path& ModelStore::supportDirectory() {
    return platform::DataFolders::application();
}

std::optional<fs::path> ModelStore::readyDirectory() const {
    if (!state_.is(ModelState::Kind::ready)) return std::nullopt;
    // The models folder joined with the ready version, such as models/r09-1p5b-4bit-1 under the
    // store's locations.
    return settings_.locations.models() / state_.version();
}

// Any digest other than ModelRelease::placeholderSHA256 counts as configured; no format check of
// the digest is made here.
bool ModelStore::downloadConfigured() const { return settings_.expectedSHA256 != ModelRelease::placeholderSHA256; }

void ModelStore::setState(ModelState state) {
    state_ = std::move(state);
    // Emits even when the new state equals the old, so listeners run on every set, including each
    // handled progress report.
    emit stateChanged(state_);
}

void ModelStore::refresh() {
    // Leaves a running transfer or install alone; their own callbacks will set the state.
    if (state_.is(ModelState::Kind::downloading) || state_.is(ModelState::Kind::verifying)) return;
    if (auto version = ModelDisk::installedVersion(settings_.locations)) {
        // An install stopped after its manifest was written leaves the archive and the old
        // release behind.
        ModelDisk::removeLeftovers(settings_.locations);
        setState(ModelState::ready(*version));
        return;
    }
    std::error_code ignored;
    // A partial file with no installed version is verified and installed rather than downloaded
    // again; an error from exists counts as no file.
    if (fs::exists(settings_.locations.partialFile(), ignored)) {
        verifyAndInstall();
        return;
    }
    setState(ModelState::absent());
    const auto tasks = makeSession().tasks();
    // Adopts only the first listed transfer, and only if the state is still absent after listeners
    // of the absent signal ran. Its size falls back to the release size when the transfer reports
    // none.
    if (!tasks.empty() && state_.is(ModelState::Kind::absent)) {
        const auto& task = tasks.front();
        currentTransfer_ = task.id;
        setState(ModelState::downloading(task.received, task.expected > 0 ? task.expected : ModelRelease::expectedBytes));
    }
}

void ModelStore::startDownloadIfNeeded() {
    if (!state_.is(ModelState::Kind::failed) && !state_.is(ModelState::Kind::absent)) return;
    if (!downloadConfigured()) {
        SystemLog::write("[Tarnovel] no model download configured in this build (it needs the build settings "
                         "TARNOVEL_MODEL_BASE_URL and TARNOVEL_MODEL_SHA256)");
        setState(ModelState::failed(ModelError::notConfigured()));
        return;
    }
    std::error_code error;
    if (fs::exists(settings_.locations.partialFile(), error)) {
        // A complete archive is already here (an install that failed, for one on a full disk):
        // install it before downloading anything.
        verifyAndInstall();
        return;
    }
    fs::create_directories(settings_.locations.downloads(), error);
    if (error) {
        setState(ModelState::failed(ModelError::cannotWrite(error.message())));
        return;
    }
    const auto available = settings_.availableCapacity ? settings_.availableCapacity()
                                                       : ModelDisk::availableCapacity(settings_.locations);
    // An unknown capacity does not block the download; only a known figure below 2'043'261'524
    // bytes fails, carrying both figures for the message.
    if (available && *available < ModelRelease::requiredFreeBytes) {
        setState(ModelState::failed(ModelError::insufficientDiskSpace(ModelRelease::requiredFreeBytes, *available)));
        return;
    }
    auto& session = makeSession();
    // The record is outside input: read at most what a record can be; anything else is ignored.
    const auto resume = platform::AtomicFile::read(settings_.locations.resumeFile(), platform::ResumeRecord::maxEncodedSize);
    // The record stays on disk while the transfer runs: the transfer renews it as bytes arrive
    // and drops it when they can no longer be resumed.
    const auto task = session.start(settings_.downloadURL, resume);
    // The task id becomes current before any of its queued callbacks can run, since they arrive
    // later on this same thread.
    currentTransfer_ = task.id;
    setState(ModelState::downloading(task.received, ModelRelease::expectedBytes));
}

void ModelStore::remove() {
    // Stops the install thread first, so nothing is writing into the models folder while it is
    // deleted.
    stopInstall();
    if (session_) session_->cancelAll();  // synchronous: no callback of these transfers follows
    currentTransfer_ = 0;
    std::error_code ignored;
    fs::remove_all(settings_.locations.models(), ignored);
    fs::remove_all(settings_.locations.downloads(), ignored);
    setState(ModelState::absent());
}

void ModelStore::tryAgain() {
    if (!state_.is(ModelState::Kind::failed)) return;
    setState(ModelState::absent());
    startDownloadIfNeeded();
}

void ModelStore::stopForQuit() {
    if (session_) {
        // Read before stop(), which ends the transfers. A running transfer that yields no record
        // has lost its bytes, so the old record goes too.
        const bool running = !session_->tasks().empty();
        const auto resume = session_->stop();
        std::error_code ignored;
        if (resume) {
            fs::create_directories(settings_.locations.downloads(), ignored);
            try {
                platform::AtomicFile::write(settings_.locations.resumeFile(), *resume);
            } catch (const std::system_error&) {
                // The last record written during the transfer stays; it vouches for fewer bytes.
            }
        } else if (running) {
            fs::remove(settings_.locations.resumeFile(), ignored);  // the transfer dropped its bytes
        }
        currentTransfer_ = 0;
    }
    stopInstall();
}

platform::DownloadSession& ModelStore::makeSession() {
    if (session_) return *session_;
    // Each handler posts to the main thread; the store outlives the worker (its destructor
    // joins it), and calls posted to a destroyed store are dropped by Qt.
    DownloadDelegate::Handlers handlers{
        [this](std::uint64_t task, std::int64_t written, std::int64_t expected) {
            QMetaObject::invokeMethod(this, [this, task, written, expected] { handleProgress(task, written, expected); },
                                      Qt::QueuedConnection);
        },
        [this](std::uint64_t task) {
            QMetaObject::invokeMethod(this, [this, task] { handleFinished(task); }, Qt::QueuedConnection);
        },
        [this](std::uint64_t task, std::string message, DownloadDelegate::Failure failure) {
            QMetaObject::invokeMethod(this, [this, task, message, failure] { handleFailed(task, message, failure); },
                                      Qt::QueuedConnection);
        },
    };
    delegate_ = std::make_unique<DownloadDelegate>(settings_.locations, std::move(handlers));
    platform::TransferOptions transfer = settings_.transfer;
    // The release size caps every transfer of this session, whatever the options carried.
    transfer.maxBytes = settings_.releaseBytes;
    session_ = std::make_unique<platform::DownloadSession>(settings_.locations.transferFile(),
                                                           delegate_->sessionDelegate(), transfer);
    return *session_;
}

void ModelStore::handleProgress(std::uint64_t task, std::int64_t written, std::int64_t expected) {
    // Late reports from an old transfer, or ones that arrive after the state left downloading, are
    // dropped.
    if (task != currentTransfer_ || !state_.is(ModelState::Kind::downloading)) return;
    setState(ModelState::downloading(written, expected > 0 ? expected : ModelRelease::expectedBytes));
}

void ModelStore::handleFinished(std::uint64_t task) {
    if (task != currentTransfer_) return;
    verifyAndInstall();
}

void ModelStore::handleFailed(std::uint64_t task, const std::string& message, DownloadDelegate::Failure failure) {
    // A stale transfer's failure is ignored, as is any failure once the state is absent.
    if (task != currentTransfer_ || state_.is(ModelState::Kind::absent)) return;
    if (failure == DownloadDelegate::Failure::diskFull) {
        // Not the network's fault: the bytes so far are kept for when there is room again.
        const auto available = settings_.availableCapacity ? settings_.availableCapacity()
                                                           : ModelDisk::availableCapacity(settings_.locations);
        setState(ModelState::failed(ModelError::insufficientDiskSpace(ModelRelease::requiredFreeBytes, available.value_or(0))));
        return;
    }
    setState(ModelState::failed(ModelError::network(message)));
}

void ModelStore::verifyAndInstall() {
    // A second call while an install runs does nothing, and the state stays verifying.
    if (installRunning_) return;
    setState(ModelState::verifying());
    // Joining here means the assignment below never replaces a jthread that is still joinable.
    if (installThread_.joinable()) installThread_.join();  // an earlier install that has ended
    installRunning_ = true;
    const std::uint64_t generation = ++installGeneration_;
    // The thread takes copies of the locations and the digest, so it reads no member of the store;
    // only the posted call touches the store, on the main thread.
    installThread_ = std::jthread([this, generation, at = settings_.locations,
                                   digest = settings_.expectedSHA256](std::stop_token stop) {
        // Ready is assumed and replaced by failed if verifyAndInstallOnDisk throws. A ModelError
        // keeps its own kind; any other exception becomes cannotWrite with its message.
        ModelState result = ModelState::ready(std::string(ModelRelease::version));
        std::string failure;
        try {
            ModelDisk::verifyAndInstallOnDisk(at, digest, stop);
        } catch (const ModelError& error) {
            result = ModelState::failed(error);
            failure = error.description();
        } catch (const std::exception& error) {
            result = ModelState::failed(ModelError::cannotWrite(error.what()));
            failure = result.error().description();
        }
        QMetaObject::invokeMethod(
            this, [this, generation, result, failure] { handleInstallEnded(generation, result, failure); },
            Qt::QueuedConnection);
    });
}

void ModelStore::stopInstall() {
    if (installThread_.joinable()) {
        installThread_.request_stop();
        installThread_.join();
    }
    installRunning_ = false;
    ++installGeneration_;  // whatever it posted is no longer current
}

void ModelStore::handleInstallEnded(std::uint64_t generation, const ModelState& result, const std::string& failure) {
    // A result posted by an install that stopInstall or a newer install has superseded carries an
    // old generation and is dropped.
    if (generation != installGeneration_) return;
    installRunning_ = false;
    if (!failure.empty()) SystemLog::write("[Tarnovel] model install failed: %s", failure.c_str());
    setState(result);
}

}  // namespace tarnovel
