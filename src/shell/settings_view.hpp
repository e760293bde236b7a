/*
 * Declares the settings window widget, which holds one tab widget and four tab pages. It is built
 * from the settings, the model store, the global shortcuts and the accessibility trust calls.
 * `select` picks a page, and the accessors hand out the tab widget and each page.
 */
#pragma once

#include "shell/accessibility_permission_button.hpp"

#include <QWidget>

class QTabWidget;

namespace tarnovel {

namespace platform {
class GlobalShortcuts;
}

class AppSettings;
class ModelStore;
class SettingsGeneralTab;
class SettingsModelTab;
class SettingsPermissionsTab;
class SettingsShortcutTab;

// The settings window: four tabs (General, Shortcut, Permissions, Model) in a fixed 460 by
// 380 window titled "<name> Settings" whichever tab is selected.
class SettingsView final : public QWidget {
    Q_OBJECT

public:
    // The enumerators follow the same order as the tabs named in the class comment.
    enum class Tab { general, shortcut, permissions, model };

    // None of the view's own members keeps these references; only the tab widget and page pointers
    // are stored.
    SettingsView(AppSettings& settings, ModelStore& modelStore, platform::GlobalShortcuts& shortcuts,
                 AccessibilityTrustCalls trust, QWidget* parent = nullptr);
    ~SettingsView() override;

    void select(Tab tab);
    QTabWidget* tabs() const { return tabs_; }
    SettingsGeneralTab* generalTab() const { return general_; }
    SettingsShortcutTab* shortcutTab() const { return shortcut_; }
    SettingsPermissionsTab* permissionsTab() const { return permissions_; }
    SettingsModelTab* modelTab() const { return model_; }

private:
    QTabWidget* tabs_;
    SettingsGeneralTab* general_;
    SettingsShortcutTab* shortcut_;
    SettingsPermissionsTab* permissions_;
    SettingsModelTab* model_;
};

}  // namespace tarnovel
