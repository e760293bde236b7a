#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <optional>

namespace tarnovel {

namespace platform {
class GlobalShortcuts;
class UserDefaults;
}  // namespace platform

// The display text of the "correctSelection" shortcut ("Ctrl+Alt+Super+B"), for the menu and
// the onboarding window. It follows the stored shortcut, and announces a change only when the
// text really changed: the user defaults change often for unrelated reasons. Main thread.
class ShortcutDisplay final : public QObject {
    Q_OBJECT

public:
    // The one process-wide instance, over the process's shortcuts and user defaults.
    static ShortcutDisplay& shared();

    ShortcutDisplay(platform::GlobalShortcuts& shortcuts, platform::UserDefaults& defaults);

    // None when the user has removed the shortcut.
    const std::optional<QString>& keys() const { return keys_; }

signals:
    void keysChanged();

private:
    std::optional<QString> current() const;

    platform::GlobalShortcuts& shortcuts_;
    std::optional<QString> keys_;
    QMetaObject::Connection observer_;
};

}  // namespace tarnovel
