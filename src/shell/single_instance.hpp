#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnovel {

// Keeps Tarnovel to one running copy per display session. The first start on a display holds
// an exclusive lock on a file in $XDG_RUNTIME_DIR for as long as it runs (the kernel drops it
// when the process ends, however it ends, so a lock left by a dead process is taken over at
// once) and answers on the session bus; a later start on the same display (autostart plus a
// manual start, say) finds the lock held, asks the running copy to open its settings window,
// and ends. The runtime folder and often the session bus are shared by all of a user's
// sessions, so the lock file and the bus name carry the display's name: a second graphical
// session of the same user runs a copy of its own.
class SingleInstance final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarnovel.Tarnovel")

public:
    static constexpr const char* kBusName = "com.tarnovel.Tarnovel";
    static constexpr const char* kObjectPath = "/com/tarnovel/Tarnovel";

    // The display session that an X display name ($DISPLAY) names, fit for file and bus names:
    // the host and the display number without the screen (":0.1" and "unix:0" are the session
    // of ":0", "0"; "localhost:10.0" is "localhost_10"); empty for an empty name.
    static std::string sessionName(std::string_view display);
    // "$XDG_RUNTIME_DIR/Tarnovel-display-N.lock" for the session of $DISPLAY ("Tarnovel.lock"
    // without one); without a runtime folder, a file of this user's in the temporary folder.
    static std::filesystem::path defaultLockPath();
    // "com.tarnovel.Tarnovel.display_N" for the session of $DISPLAY (kBusName without one).
    static QString defaultBusName();

    explicit SingleInstance(std::filesystem::path lockPath = defaultLockPath(), QString busName = defaultBusName(),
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
