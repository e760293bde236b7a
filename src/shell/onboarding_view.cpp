#include "shell/onboarding_view.hpp"

#include "app/app_info.hpp"

namespace tarnovel {

OnboardingView::OnboardingView(ModelStore& store, std::function<void()> onFinish, QWidget* parent)
    : QWidget(parent, Qt::Window), store_(store), onFinish_(std::move(onFinish)) {
    setWindowTitle(tr("Welcome to %1").arg(QString::fromStdString(AppInfo::displayName())));
    setFixedSize(460, 560);
}

OnboardingView::~OnboardingView() = default;

}  // namespace tarnovel
