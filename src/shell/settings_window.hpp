#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace tarnovel {

class AppSettings;
class ModelStore;
class SettingsView;

// The process-wide owner of the settings window (the tray's "Settings…" and a second start of
// the program open it): built on first show, the same window brought back afterwards. Main
// thread only.
class SettingsPresenter final : public QObject {
    Q_OBJECT

public:
    static SettingsPresenter& shared();

    // The application's preferences and model store; called once at start-up, before any show().
    void configure(AppSettings& settings, ModelStore& modelStore);
    // Shows the window in front, building it when there is none; before configure() only logs.
    void show();

    // The window once built; null before.
    QWidget* window() const;

private:
    AppSettings* settings_ = nullptr;
    ModelStore* modelStore_ = nullptr;
    QPointer<SettingsView> window_;
};

}  // namespace tarnovel
