#pragma once

#include <QWidget>

#include <functional>

namespace tarnovel {

class ModelStore;

// The onboarding window's content and window: what the application does, the model download,
// the accessibility permission and how to use the shortcut. 460 by 560, not resizable.
class OnboardingView final : public QWidget {
    Q_OBJECT

public:
    OnboardingView(ModelStore& store, std::function<void()> onFinish, QWidget* parent = nullptr);
    ~OnboardingView() override;

private:
    ModelStore& store_;
    std::function<void()> onFinish_;
};

}  // namespace tarnovel
