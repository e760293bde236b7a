#pragma once

#include <QWidget>

class QTabWidget;

namespace tarnovel {

class AppSettings;
class ModelStore;

// The settings window: four tabs (General, Shortcut, Permissions, Model) in a fixed 460 by
// 380 window titled "<name> Settings".
class SettingsView final : public QWidget {
    Q_OBJECT

public:
    enum class Tab { general, shortcut, permissions, model };

    SettingsView(AppSettings& settings, ModelStore& modelStore, QWidget* parent = nullptr);
    ~SettingsView() override;

    void select(Tab tab);
    QTabWidget* tabs() const { return tabs_; }

private:
    AppSettings& settings_;
    ModelStore& modelStore_;
    QTabWidget* tabs_;
};

}  // namespace tarnovel
