#pragma once

#include <QObject>

#include <functional>

namespace tarnovel {

namespace platform {
class GlobalShortcuts;
}

// Turns each press of the "correctSelection" shortcut into one call of `onTrigger`. Created
// once at start-up and kept for the whole process; main thread only.
class HotKeyManager final : public QObject {
    Q_OBJECT

public:
    explicit HotKeyManager(platform::GlobalShortcuts& shortcuts);
    // Over the process's shortcuts.
    HotKeyManager();

    // Called once per press; a press before it is set does nothing.
    std::function<void()> onTrigger;
};

}  // namespace tarnovel
