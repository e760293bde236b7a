#pragma once

#include "platform/x11/key_combination.hpp"

#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QToolButton;

namespace tarnovel {

namespace platform {
class GlobalShortcuts;
}

class SettingsShortcutRecorder;

// The Shortcut tab: the recorder of the "correctSelection" shortcut. A recorded combination
// takes effect at once; one that another application holds is refused with an error here and
// the previous shortcut stays. Clearing the field removes the shortcut.
class SettingsShortcutTab final : public QWidget {
    Q_OBJECT

public:
    SettingsShortcutTab(platform::GlobalShortcuts& shortcuts, std::string name, QWidget* parent = nullptr);

    SettingsShortcutRecorder* recorder() const { return recorder_; }
    // The refusal of the last recording; empty when it was taken.
    QString error() const;

private:
    void change(const std::optional<platform::KeyCombination>& combination);
    void refresh();

    platform::GlobalShortcuts& shortcuts_;
    const std::string name_;
    SettingsShortcutRecorder* recorder_;
    QToolButton* clear_;
    QLabel* error_;
};

}  // namespace tarnovel
