#include "workflow/hot_key_manager.hpp"

#include "platform/x11/global_shortcuts.hpp"
#include "workflow/shortcut_name.hpp"

#include <QPointer>

namespace tarnovel {

HotKeyManager::HotKeyManager() : HotKeyManager(platform::GlobalShortcuts::shared()) {}

HotKeyManager::HotKeyManager(platform::GlobalShortcuts& shortcuts) {
    const ShortcutName& name = ShortcutName::correctSelection();
    name.declare(shortcuts);
    // The registration outlives nothing it should not: the handler holds the manager weakly.
    shortcuts.onKeyDown(name.name, [manager = QPointer<HotKeyManager>(this)] {
        if (manager && manager->onTrigger) manager->onTrigger();
    });
}

}  // namespace tarnovel
