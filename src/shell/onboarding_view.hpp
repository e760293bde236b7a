#pragma once

#include "shell/accessibility_permission_button.hpp"

#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace tarnovel {

class ModelStore;
class ShortcutDisplay;

// The onboarding window, 460 by 560 and not resizable: what the application does, the model
// download (started when the window comes on screen), the accessibility permission (polled
// once a second while the window is on screen), the finish button and how to use the
// shortcut. Main thread only.
class OnboardingView final : public QWidget {
    Q_OBJECT

public:
    OnboardingView(ModelStore& store, ShortcutDisplay& shortcut, AccessibilityTrustCalls trust,
                   std::function<void()> onFinish, QWidget* parent = nullptr);
    ~OnboardingView() override;

    bool isTrusted() const { return isTrusted_; }
    bool isPolling() const { return pollTimer_.isActive(); }
    QString closingHint() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setTrusted(bool trusted);
    void refresh();

    ModelStore& store_;
    ShortcutDisplay& shortcut_;
    AccessibilityTrustCalls trust_;
    std::function<void()> onFinish_;
    bool isTrusted_;
    QTimer pollTimer_;

    QLabel* permissionIcon_;
    QLabel* permissionText_;
    AccessibilityPermissionButton* permissionButton_;
    QPushButton* finish_;
    QLabel* closingHint_;
};

}  // namespace tarnovel
