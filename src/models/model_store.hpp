#pragma once

#include "models/download_delegate.hpp"
#include "models/model_locations.hpp"
#include "models/model_release.hpp"
#include "models/model_state.hpp"
#include "platform/http/download_session.hpp"

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tarnovel {

// The one owner of the downloadable model, on the main thread: its state, the download (with
// resume), the verification and installation on a background thread, and the removal. Work
// that ends on other threads comes back to the main thread, where it is applied only if it
// still belongs to the current transfer or install.
class ModelStore final : public QObject {
    Q_OBJECT

public:
    struct Settings {
        ModelLocations locations = ModelLocations::underApplicationFolder();
        std::string downloadURL = ModelRelease::downloadURL();
        std::string expectedSHA256 = std::string(ModelRelease::expectedSHA256());
        // Free bytes on the volume; by default asked of the volume of the application folder.
        std::function<std::optional<std::int64_t>()> availableCapacity;
        platform::TransferOptions transfer;
        // The release's size: a download that passes it (or the server's declared length,
        // when smaller) is stopped and keeps no resume data.
        std::int64_t releaseBytes = ModelRelease::expectedBytes;
    };

    explicit ModelStore(QObject* parent = nullptr);
    explicit ModelStore(Settings settings, QObject* parent = nullptr);
    // Stops a running transfer so that it leaves resume data, and stops an install.
    ~ModelStore() override;

    // The application folder ("Tarnovel" under $XDG_DATA_HOME).
    static const std::filesystem::path& supportDirectory();

    const ModelState& state() const { return state_; }
    // Where this store keeps its files (by default under supportDirectory()).
    const ModelLocations& locations() const { return settings_.locations; }
    // The installed model folder while the state is ready; none in every other state.
    std::optional<std::filesystem::path> readyDirectory() const;
    // False in a build without a model download (the placeholder digest): no model can be
    // downloaded, and the application corrects without one.
    bool downloadConfigured() const;

    // Re-reads the disk and the transfers and sets the state from them.
    void refresh();
    // Starts or resumes the download when the state allows it and the checks pass; installs a
    // complete archive already on disk instead.
    void startDownloadIfNeeded();
    // Stops everything, deletes the model and the download files; the state becomes absent.
    void remove();
    // Try Again after a failure: absent, then as startDownloadIfNeeded(). Nothing otherwise.
    void tryAgain();
    // For quit: the running transfer stops and leaves resume data on disk.
    void stopForQuit();

signals:
    // Every time the state is set, also to an equal value.
    void stateChanged(const tarnovel::ModelState& state);

private:
    void setState(ModelState state);
    platform::DownloadSession& makeSession();
    void verifyAndInstall();
    void stopInstall();
    void handleProgress(std::uint64_t task, std::int64_t written, std::int64_t expected);
    void handleFinished(std::uint64_t task);
    void handleFailed(std::uint64_t task, const std::string& message, DownloadDelegate::Failure failure);
    void handleInstallEnded(std::uint64_t generation, const ModelState& result, const std::string& failure);

    const Settings settings_;
    ModelState state_;
    std::unique_ptr<DownloadDelegate> delegate_;         // outlives the session
    std::unique_ptr<platform::DownloadSession> session_;
    std::uint64_t currentTransfer_ = 0;   // 0: none
    bool installRunning_ = false;
    std::uint64_t installGeneration_ = 0;
    std::jthread installThread_;
};

}  // namespace tarnovel
