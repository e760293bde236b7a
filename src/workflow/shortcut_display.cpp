/*
 * Keeps the display text of the correctSelection shortcut in step with the stored shortcuts. The
 * constructor declares the shortcut, reads its text once, then rereads it on every user-defaults
 * change and emits keysChanged only when the text differs.
 */
#include "workflow/shortcut_display.hpp"

#include "platform/defaults/user_defaults.hpp"
#include "platform/x11/global_shortcuts.hpp"
#include "workflow/shortcut_name.hpp"

namespace tarnovel {

ShortcutDisplay& ShortcutDisplay::shared() {
    static ShortcutDisplay display(platform::GlobalShortcuts::shared(), platform::UserDefaults::standard());
    return display;
}

ShortcutDisplay::ShortcutDisplay(platform::GlobalShortcuts& shortcuts, platform::UserDefaults& defaults)
    : shortcuts_(shortcuts) {
    ShortcutName::correctSelection().declare(shortcuts_);
    keys_ = current();
    // With this object as the connection's context, Qt drops the connection when the object is
    // destroyed.
    observer_ = connect(&defaults, &platform::UserDefaults::changed, this, [this] {
        auto text = current();
        if (text == keys_) return;
        keys_ = std::move(text);
        emit keysChanged();
    });
}

std::optional<QString> ShortcutDisplay::current() const {
    const auto combination = shortcuts_.shortcut(ShortcutName::correctSelection().name);
    if (!combination) return std::nullopt;
    return QString::fromStdString(combination->text());
}

}  // namespace tarnovel
