/*
 * Implements the settings presenter. One function-local instance serves the whole process.
 * `configure` stores pointers to the settings and the model store. `show` builds the SettingsView
 * on its first call and raises it on every call.
 */
#include "shell/settings_window.hpp"

#include "platform/log/system_log.hpp"
#include "platform/x11/global_shortcuts.hpp"
#include "shell/settings_view.hpp"
#include "shell/window_presentation.hpp"


namespace tarnovel {

SettingsPresenter& SettingsPresenter::shared() {
    // A function-local static is built on the first call and is then shared by every caller until
    // the program exits.
    static SettingsPresenter presenter;
    return presenter;
}

void SettingsPresenter::configure(AppSettings& settings, ModelStore& modelStore) {
    settings_ = &settings;
    modelStore_ = &modelStore;
}

// This is null before the first `show`, and also if the window is ever destroyed, because QPointer
// clears itself.
QWidget* SettingsPresenter::window() const { return window_.data(); }

void SettingsPresenter::show() {
    if (settings_ == nullptr || modelStore_ == nullptr) {
        SystemLog::write("[Tarnovel] settings presented before configure()");
        return;
    }
    if (!window_) {
        window_ = new SettingsView(*settings_, *modelStore_, platform::GlobalShortcuts::shared(),
                                   AccessibilityTrustCalls::system());
        // With this off, closing the window only hides it, so `window_` stays set and the same
        // window returns on the next `show`.
        window_->setAttribute(Qt::WA_DeleteOnClose, false);
        WindowPresentation::centreOnItsScreen(*window_);
    }
    WindowPresentation::bringToFront(*window_);
}

}  // namespace tarnovel
