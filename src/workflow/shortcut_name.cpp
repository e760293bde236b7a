/*
 * Defines the correctSelection shortcut with its Ctrl+Alt+Super+B default as a function-local
 * static built on first call, and hands a name and its default to GlobalShortcuts.
 */
#include "workflow/shortcut_name.hpp"

#include "platform/x11/global_shortcuts.hpp"

#include <X11/keysym.h>

namespace tarnovel {

const ShortcutName& ShortcutName::correctSelection() {
    using platform::KeyModifier;
    static const ShortcutName name{
        "correctSelection",
        platform::KeyCombination::of(XK_b, {KeyModifier::control, KeyModifier::alt, KeyModifier::super}),
    };
    return name;
}

void ShortcutName::declare(platform::GlobalShortcuts& shortcuts) const { shortcuts.declare(name, defaultShortcut); }

}  // namespace tarnovel
