#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>

namespace tarnovel {

// Keeps Tarnovel to one running copy per user session. The first start holds an exclusive
// lock on a file in $XDG_RUNTIME_DIR for as long as it runs (the kernel drops it when the
// process ends, however it ends, so a lock left by a dead process is taken over at once) and
// answers on the session bus; a later start (autostart plus a manual start, say) finds the
// lock held, asks the running copy to open its settings window, and ends.
class SingleInstance final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarnovel.Tarnovel")

public:
    static constexpr const char* kBusName = "com.tarnovel.Tarnovel";
    static constexpr const char* kObjectPath = "/com/tarnovel/Tarnovel";

    // "$XDG_RUNTIME_DIR/Tarnovel.lock"; without a runtime folder, a file of this user's in the
    // temporary folder.
    static std::filesystem::path defaultLockPath();

    explicit SingleInstance(std::filesystem::path lockPath = defaultLockPath(), QString busName = kBusName,
                            QObject* parent = nullptr);
    // Releases the lock and the bus name.
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    enum class Claim {
        first,           // the lock is ours
        alreadyRunning,  // another process holds it
        unavailable,     // the lock file cannot be used; run without the guard
    };
    Claim claim();

    // For the first copy: answer later starts on the session bus. False without a bus.
    bool listen();
    // For a later start: asks the running copy to open its settings window, retrying for up
    // to `patience` while that copy is still starting. False when it never answered.
    bool askRunningInstance(std::chrono::milliseconds patience = std::chrono::seconds(3)) const;

public slots:
    // Called over the session bus by a later start.
    Q_SCRIPTABLE void ShowSettings();

signals:
    void showSettingsRequested();

private:
    std::filesystem::path lockPath_;
    QString busName_;
    int lockFd_ = -1;
    bool listening_ = false;
};

}  // namespace tarnovel
