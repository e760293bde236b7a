#pragma once

#include "platform/x11/key_combination.hpp"

#include <QLineEdit>

#include <optional>

namespace tarnovel {

// A field that records one key combination: click it, press the combination (at least one of
// Ctrl, Alt and Super, or a function key alone), and it reports the combination; Backspace or
// Delete alone clear it, Escape stops recording. It shows what it is given, not what was
// pressed: the owner decides whether the combination is taken.
class SettingsShortcutRecorder final : public QLineEdit {
    Q_OBJECT

public:
    explicit SettingsShortcutRecorder(QWidget* parent = nullptr);

    void setCombination(const std::optional<platform::KeyCombination>& combination);
    bool isRecording() const { return recording_; }

    // The combination of a key press, or none when the press does not make one (a modifier
    // alone, a plain letter). `nativeKeysym` is the X keysym when the platform gives one.
    static std::optional<platform::KeyCombination> combinationOf(int qtKey, Qt::KeyboardModifiers modifiers,
                                                                 quint32 nativeKeysym);

signals:
    // A new combination was pressed, or none: the user cleared the field.
    void recorded(const std::optional<platform::KeyCombination>& combination);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void setRecording(bool recording);
    void showCombination();

    std::optional<platform::KeyCombination> combination_;
    bool recording_ = false;
};

}  // namespace tarnovel
