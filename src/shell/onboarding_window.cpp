/*
 * Holds the process's single onboarding window. show() builds it on the first call from the store
 * given to configure(), then brings back that same window, even after the user closes it, because
 * delete-on-close is turned off. The finish callback stores the completion key and then calls
 * finish(), which emits finished, drops the pointer, and closes and later deletes the window, so
 * the next show() builds a new one.
 */
#include "shell/onboarding_window.hpp"

#include "platform/defaults/user_defaults.hpp"
#include "platform/log/system_log.hpp"
#include "shell/onboarding_view.hpp"
#include "shell/window_presentation.hpp"
#include "workflow/shortcut_display.hpp"


namespace tarnovel {

OnboardingPresenter& OnboardingPresenter::shared() {
    static OnboardingPresenter presenter;
    return presenter;
}

void OnboardingPresenter::configure(ModelStore& modelStore) { modelStore_ = &modelStore; }

bool OnboardingPresenter::didCompleteOnboarding() {
    return platform::UserDefaults::standard().boolean(Keys::didCompleteOnboarding).value_or(false);
}

QWidget* OnboardingPresenter::window() const { return window_.data(); }

void OnboardingPresenter::show() {
    if (modelStore_ == nullptr) {
        SystemLog::write("[Tarnovel] onboarding presented before configure(modelStore:)");
        return;
    }
    if (!window_) {
        // The callback holds a guarded pointer, so a finish after the presenter is gone still
        // stores the key but calls nothing.
        QPointer<OnboardingPresenter> self(this);
        window_ = new OnboardingView(*modelStore_, ShortcutDisplay::shared(), AccessibilityTrustCalls::system(), [self] {
            platform::UserDefaults::standard().setBoolean(Keys::didCompleteOnboarding, true);
            if (self) self->finish();
        });
        // Kept when the user closes it, so the next show brings the same window back.
        window_->setAttribute(Qt::WA_DeleteOnClose, false);
        WindowPresentation::centreOnItsScreen(*window_);
    }
    WindowPresentation::bringToFront(*window_);
}

void OnboardingPresenter::finish() {
    emit finished();
    if (!window_) return;
    // Closed and dropped: the next show builds a fresh window.
    OnboardingView* closing = window_;
    // The pointer is cleared before close() runs, so code reacting to the close already sees no
    // window.
    window_.clear();
    closing->close();
    closing->deleteLater();
}

}  // namespace tarnovel
