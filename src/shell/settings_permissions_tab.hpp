#pragma once

#include "shell/accessibility_permission_button.hpp"

#include <QTimer>
#include <QWidget>

class QLabel;

namespace tarnovel {

// The Permissions tab: whether the accessibility permission is there ("Granted" or "Not
// granted"), why it is needed, and the permission control. While on screen it reads the
// permission at once and then once a second.
class SettingsPermissionsTab final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsPermissionsTab(AccessibilityTrustCalls trust, QWidget* parent = nullptr);

    bool isTrusted() const { return isTrusted_; }
    bool isPolling() const { return pollTimer_.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void read();
    void refresh();

    AccessibilityTrustCalls trust_;
    bool isTrusted_;
    QTimer pollTimer_;
    QLabel* icon_;
    QLabel* state_;
    AccessibilityPermissionButton* button_;
};

}  // namespace tarnovel
