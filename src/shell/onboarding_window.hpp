#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace tarnovel {

class ModelStore;
class OnboardingView;

// The process-wide owner of the one onboarding window: builds it on first use, brings the same
// window back afterwards (also after the user closed it), and records the completion of
// onboarding, after which the next show builds a fresh window. Main thread only.
class OnboardingPresenter final : public QObject {
    Q_OBJECT

public:
    // The user-defaults keys of onboarding; this presenter only ever sets them to true.
    struct Keys {
        static constexpr const char* didCompleteOnboarding = "didCompleteOnboarding";
        static constexpr const char* didRequestAccessibilityTrust = "didRequestAccessibilityTrust";
    };

    static OnboardingPresenter& shared();

    // The application's one model store; called once at start-up, before any show().
    void configure(ModelStore& modelStore);
    // Shows the window, building it when there is none; before configure() only logs.
    void show();

    // Whether onboarding was ever finished (the start-up check reads it).
    static bool didCompleteOnboarding();

    // The window while one exists (shown or closed by the user); null after finishing.
    QWidget* window() const;

signals:
    // Onboarding was finished (the key is stored).
    void finished();

private:
    void finish();

    ModelStore* modelStore_ = nullptr;
    QPointer<OnboardingView> window_;
};

}  // namespace tarnovel
