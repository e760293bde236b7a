#include "shell/settings_view.hpp"

#include "app/app_info.hpp"

#include <QTabWidget>
#include <QVBoxLayout>

namespace tarnovel {

SettingsView::SettingsView(AppSettings& settings, ModelStore& modelStore, QWidget* parent)
    : QWidget(parent, Qt::Window), settings_(settings), modelStore_(modelStore) {
    setWindowTitle(tr("%1 Settings").arg(QString::fromStdString(AppInfo::displayName())));
    setFixedSize(460, 380);
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_);
}

SettingsView::~SettingsView() = default;

void SettingsView::select(Tab tab) { tabs_->setCurrentIndex(static_cast<int>(tab)); }

}  // namespace tarnovel
