#include "shell/accessibility_permission_button.hpp"

#include "app/app_info.hpp"
#include "platform/a11y/accessibility_trust.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "shell/onboarding_window.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnovel {

AccessibilityTrustCalls AccessibilityTrustCalls::system() {
    return {[] { return platform::AccessibilityTrust::isTrusted(); },
            [] { return platform::AccessibilityTrust::prompt(); }};
}

bool AccessibilityPermissionButton::storedHasRequested() {
    return platform::UserDefaults::standard()
        .boolean(OnboardingPresenter::Keys::didRequestAccessibilityTrust)
        .value_or(false);
}

AccessibilityPermissionButton::AccessibilityPermissionButton(bool trusted, bool hasRequested,
                                                             AccessibilityTrustCalls trust, QWidget* parent)
    : QWidget(parent), trust_(std::move(trust)), trusted_(trusted), hasRequested_(hasRequested) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    button_ = new QPushButton(this);
    button_->setObjectName("requestPermission");
    column->addWidget(button_, 0, Qt::AlignLeft);
    note_ = new QLabel(this);
    note_->setObjectName("permissionNote");
    note_->setWordWrap(true);
    QFont caption = note_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    note_->setFont(caption);
    note_->setForegroundRole(QPalette::PlaceholderText);
    note_->hide();
    column->addWidget(note_);
    connect(button_, &QPushButton::clicked, this, &AccessibilityPermissionButton::press);
    update();
}

void AccessibilityPermissionButton::setTrusted(bool trusted) {
    if (trusted_ == trusted) return;
    trusted_ = trusted;
    update();
}

void AccessibilityPermissionButton::press() {
    platform::UserDefaults::standard().setBoolean(OnboardingPresenter::Keys::didRequestAccessibilityTrust, true);
    const bool answer = trust_.prompt ? trust_.prompt() : false;
    const QString name = QString::fromStdString(AppInfo::displayName());
    // There is no settings page to send the user to: the note says what was done instead.
    note_->setText(answer
        ? tr("Accessibility support is now on for your desktop session. Applications that were "
             "already open may need a restart before %1 can read their selected text.").arg(name)
        : tr("The desktop did not switch accessibility support on. Turn on assistive technologies in "
             "its accessibility settings, then restart the applications you use with %1.").arg(name));
    pressedHere_ = true;
    turnedOnHere_ = answer;
    hasRequested_ = true;
    update();
}

void AccessibilityPermissionButton::update() {
    button_->setText(hasRequested_ ? tr("Request Again") : tr("Request Permission…"));
    button_->setVisible(!trusted_);
    // How to switch it on by hand is moot once it is on; the restart hint is not.
    const bool note = pressedHere_ && (!trusted_ || turnedOnHere_);
    note_->setVisible(note);
    setVisible(!trusted_ || note);
}

}  // namespace tarnovel
