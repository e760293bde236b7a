#include "shell/settings_shortcut_recorder.hpp"

#include <QKeyEvent>

#include <X11/keysym.h>

namespace tarnovel {
namespace {

// Keysyms of the keys whose Qt key names them unambiguously, for platforms that give no
// native keysym (the tests' offscreen platform).
quint32 keysymOf(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return XK_a + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return XK_0 + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return XK_F1 + (key - Qt::Key_F1);
    switch (key) {
        case Qt::Key_Space: return XK_space;
        case Qt::Key_Return: return XK_Return;
        case Qt::Key_Tab: return XK_Tab;
        case Qt::Key_Home: return XK_Home;
        case Qt::Key_End: return XK_End;
        case Qt::Key_Insert: return XK_Insert;
        case Qt::Key_Left: return XK_Left;
        case Qt::Key_Right: return XK_Right;
        case Qt::Key_Up: return XK_Up;
        case Qt::Key_Down: return XK_Down;
        default: return 0;
    }
}

bool isModifierKey(int key) {
    switch (key) {
        case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_Meta:
        case Qt::Key_Super_L: case Qt::Key_Super_R: case Qt::Key_AltGr: case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R: case Qt::Key_CapsLock: case Qt::Key_NumLock:
            return true;
        default: return false;
    }
}

}  // namespace

SettingsShortcutRecorder::SettingsShortcutRecorder(QWidget* parent) : QLineEdit(parent) {
    setReadOnly(true);
    setAlignment(Qt::AlignCenter);
    setContextMenuPolicy(Qt::NoContextMenu);
    setMinimumWidth(180);
    // Recording starts only when the user clicks: a field that took the focus by itself would
    // swallow the next key.
    setFocusPolicy(Qt::ClickFocus);
    showCombination();
}

void SettingsShortcutRecorder::setCombination(const std::optional<platform::KeyCombination>& combination) {
    combination_ = combination;
    showCombination();
}

std::optional<platform::KeyCombination> SettingsShortcutRecorder::combinationOf(int qtKey, Qt::KeyboardModifiers modifiers,
                                                                              quint32 nativeKeysym) {
    if (isModifierKey(qtKey)) return std::nullopt;
    const quint32 keysym = nativeKeysym != 0 ? nativeKeysym : keysymOf(qtKey);
    if (keysym == 0) return std::nullopt;
    using platform::KeyModifier;
    std::uint8_t flags = 0;
    if (modifiers & Qt::ControlModifier) flags |= static_cast<std::uint8_t>(KeyModifier::control);
    if (modifiers & Qt::AltModifier) flags |= static_cast<std::uint8_t>(KeyModifier::alt);
    if (modifiers & Qt::ShiftModifier) flags |= static_cast<std::uint8_t>(KeyModifier::shift);
    if (modifiers & Qt::MetaModifier) flags |= static_cast<std::uint8_t>(KeyModifier::super);
    const bool functionKey = keysym >= XK_F1 && keysym <= XK_F35;
    // Without Ctrl, Alt or Super a shortcut would take a key away from typing.
    const auto typingSafe = static_cast<std::uint8_t>(KeyModifier::control) | static_cast<std::uint8_t>(KeyModifier::alt) |
                            static_cast<std::uint8_t>(KeyModifier::super);
    if (!functionKey && (flags & typingSafe) == 0) return std::nullopt;
    auto combination = platform::KeyCombination::of(keysym, {});
    combination.modifiers = flags;
    return combination;
}

bool SettingsShortcutRecorder::event(QEvent* event) {
    // Tab and the window's shortcuts reach the field while it records.
    if (recording_ && (event->type() == QEvent::ShortcutOverride)) {
        event->accept();
        return true;
    }
    if (recording_ && event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QLineEdit::event(event);
}

void SettingsShortcutRecorder::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    setRecording(true);
}

void SettingsShortcutRecorder::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    setRecording(false);
}

void SettingsShortcutRecorder::keyPressEvent(QKeyEvent* event) {
    event->accept();
    if (!recording_) {
        setRecording(true);
        return;
    }
    const auto plain = event->modifiers() & ~Qt::KeypadModifier;
    if (plain == Qt::NoModifier) {
        if (event->key() == Qt::Key_Escape) {
            clearFocus();
            return;
        }
        if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
            clearFocus();
            emit recorded(std::nullopt);
            return;
        }
    }
    const auto combination = combinationOf(event->key(), event->modifiers(), event->nativeVirtualKey());
    if (!combination) return;  // keep recording until a whole combination comes
    clearFocus();
    emit recorded(combination);
}

void SettingsShortcutRecorder::setRecording(bool recording) {
    recording_ = recording;
    showCombination();
}

void SettingsShortcutRecorder::showCombination() {
    // The prompt is the field's text, muted: a placeholder is not drawn while the field has the
    // focus, and recording is exactly when it has.
    QPalette muted = palette();
    muted.setColor(QPalette::Text, recording_ ? palette().color(QPalette::PlaceholderText) : QPalette().color(QPalette::Text));
    setPalette(muted);
    if (recording_) {
        setText(tr("Press a key combination…"));
        return;
    }
    setText(combination_ ? QString::fromStdString(combination_->text()) : QString());
    setPlaceholderText(tr("Click to record a shortcut"));
}

}  // namespace tarnovel
