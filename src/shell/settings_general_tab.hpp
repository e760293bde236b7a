#pragma once

#include <QTimer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QPushButton;

namespace tarnovel {

class AppSettings;

// The General tab: the interface language with its restart note, launch at login with its
// error, the crash-report consent, the privacy and support links and the version. While on
// screen it re-reads the autostart entry once a second, so a change made elsewhere shows.
class SettingsGeneralTab final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsGeneralTab(AppSettings& settings, QWidget* parent = nullptr);

    bool isPolling() const { return pollTimer_.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    AppSettings& settings_;
    QTimer pollTimer_;
    QFormLayout* form_;
    QComboBox* language_;
    QWidget* restartNote_;
    QLabel* restartText_;
    QPushButton* restartButton_;
    QCheckBox* launchAtLogin_;
    QLabel* launchAtLoginError_;
    QCheckBox* crashReports_;
};

}  // namespace tarnovel
