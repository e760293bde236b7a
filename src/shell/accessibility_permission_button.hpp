#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace tarnovel {

// The calls of the accessibility trust that the windows make (the platform's by default).
struct AccessibilityTrustCalls {
    std::function<bool()> isTrusted;
    std::function<bool()> prompt;  // switches the accessibility bus on; the check after that

    static AccessibilityTrustCalls system();
};

// Asks the desktop to switch its accessibility support on. Its label is "Request Permission…"
// until the user has pressed it once (in any run), "Request Again" afterwards. A press stores
// "didRequestAccessibilityTrust", asks, and says in a short note what happened: that support
// is on now and applications opened before may need a restart, or how to switch it on by
// hand. The button never reads the permission by itself: the parent tells it (setTrusted),
// and it hides while the permission is there; its note stays once a press of this control
// turned the support on, since that is when the restart hint matters.
class AccessibilityPermissionButton final : public QWidget {
    Q_OBJECT

public:
    AccessibilityPermissionButton(bool trusted, bool hasRequested, AccessibilityTrustCalls trust,
                                  QWidget* parent = nullptr);

    void setTrusted(bool trusted);
    bool hasRequested() const { return hasRequested_; }
    QPushButton* button() const { return button_; }
    QLabel* note() const { return note_; }

    // The stored "didRequestAccessibilityTrust" (false when absent).
    static bool storedHasRequested();

private:
    void press();
    void update();

    AccessibilityTrustCalls trust_;
    bool trusted_;
    bool hasRequested_;
    bool pressedHere_ = false;
    bool turnedOnHere_ = false;
    QPushButton* button_;
    QLabel* note_;
};

}  // namespace tarnovel
