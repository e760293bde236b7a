#pragma once

#include "platform/x11/key_combination.hpp"

#include <optional>
#include <string>

namespace tarnovel {

namespace platform {
class GlobalShortcuts;
}

// A named system-wide shortcut with its default combination.
struct ShortcutName {
    std::string name;
    std::optional<platform::KeyCombination> defaultShortcut;

    // The application's one shortcut, "correctSelection": Ctrl+Alt+Super+B unless the user
    // records another one or removes it. Created on first use; never changes.
    static const ShortcutName& correctSelection();

    // Makes the name known to `shortcuts` (again: the first declaration stands).
    void declare(platform::GlobalShortcuts& shortcuts) const;
};

}  // namespace tarnovel
