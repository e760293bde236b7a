/*
 * Builds the fixed-size settings window: a QTabWidget holding the General, Shortcut, Permissions
 * and Model tabs. Each tab gets the service it works on and an icon drawn in the window's text
 * colour. select passes the Tab value on as an index, so its numbering must follow the order of
 * the addTab calls.
 */
#include "shell/settings_view.hpp"

#include "app/app_info.hpp"
#include "shell/settings_general_tab.hpp"
#include "shell/settings_model_tab.hpp"
#include "shell/settings_permissions_tab.hpp"
#include "shell/settings_shortcut_tab.hpp"
#include "shell/settings_symbols.hpp"
#include "workflow/shortcut_name.hpp"

#include <QTabWidget>
#include <QVBoxLayout>

namespace tarnovel {

SettingsView::SettingsView(AppSettings& settings, ModelStore& modelStore, platform::GlobalShortcuts& shortcuts,
                           AccessibilityTrustCalls trust, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
    setObjectName("settingsWindow");
    setWindowTitle(tr("%1 Settings").arg(QString::fromStdString(AppInfo::displayName())));
    setFixedSize(460, 380);
    setWindowIcon(Symbols::windowIcon());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    tabs_ = new QTabWidget(this);
    tabs_->setDocumentMode(false);
    tabs_->setIconSize(QSize(16, 16));
    layout->addWidget(tabs_);

    const QColor ink = palette().color(QPalette::WindowText);
    general_ = new SettingsGeneralTab(settings, tabs_);
    // The shortcut is declared before the tab is created, because the tab's constructor reads it
    // at once through refresh.
    ShortcutName::correctSelection().declare(shortcuts);
    shortcut_ = new SettingsShortcutTab(shortcuts, ShortcutName::correctSelection().name, tabs_);
    permissions_ = new SettingsPermissionsTab(std::move(trust), tabs_);
    model_ = new SettingsModelTab(modelStore, tabs_);
    tabs_->addTab(general_, Symbols::tab(Symbols::Tab::general, ink), tr("General"));
    tabs_->addTab(shortcut_, Symbols::tab(Symbols::Tab::shortcut, ink), tr("Shortcut"));
    tabs_->addTab(permissions_, Symbols::tab(Symbols::Tab::permissions, ink), tr("Permissions"));
    tabs_->addTab(model_, Symbols::tab(Symbols::Tab::model, ink), tr("Model"));
}

SettingsView::~SettingsView() = default;

void SettingsView::select(Tab tab) { tabs_->setCurrentIndex(static_cast<int>(tab)); }

}  // namespace tarnovel
