/*
 * Builds the Permissions tab and keeps its icon, state text and permission button in step with the
 * trust that trust_.isTrusted reports. The constructor reads the trust once, lays out the rows and
 * wires the poll timer to read. showEvent reads at once and starts the timer; hideEvent stops it.
 * read calls refresh only when the value differs from isTrusted_, so a poll while the permission
 * stays the same redraws nothing.
 */
#include "shell/settings_permissions_tab.hpp"

#include "app/app_info.hpp"
#include "shell/settings_symbols.hpp"
#include "shell/settings_text_style.hpp"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tarnovel {

using TextStyle::Role;

SettingsPermissionsTab::SettingsPermissionsTab(AccessibilityTrustCalls trust, QWidget* parent)
    : QWidget(parent), trust_(std::move(trust)), isTrusted_(trust_.isTrusted ? trust_.isTrusted() : false) {
    const QString name = QString::fromStdString(AppInfo::displayName());
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setVerticalSpacing(10);
    column->addLayout(form);

    auto* value = new QHBoxLayout;
    value->setSpacing(8);
    icon_ = new QLabel(this);
    icon_->setObjectName("accessibilityIcon");
    state_ = new QLabel(this);
    state_->setObjectName("accessibilityState");
    value->addWidget(icon_, 0, Qt::AlignVCenter);
    value->addWidget(state_, 1, Qt::AlignVCenter);
    form->addRow(tr("Accessibility:"), value);

    form->addRow(QString(), TextStyle::label(
        tr("%1 needs Accessibility permission to read the text you have selected and replace it with the corrected version.")
            .arg(name),
        Role::caption, true, true, this));
    // trust_ is passed rather than the constructor's argument, because the argument was already
    // moved into trust_ by the initialiser list.
    button_ = new AccessibilityPermissionButton(isTrusted_, AccessibilityPermissionButton::storedHasRequested(), trust_, this);
    form->addRow(QString(), button_);
    column->addStretch(1);

    pollTimer_.setInterval(1000);
    connect(&pollTimer_, &QTimer::timeout, this, &SettingsPermissionsTab::read);
    refresh();
}

void SettingsPermissionsTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Reading before starting the timer shows a permission granted while the tab was hidden
    // without waiting for the first tick.
    read();
    pollTimer_.start();
}

void SettingsPermissionsTab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    pollTimer_.stop();
}

void SettingsPermissionsTab::read() {
    const bool trusted = trust_.isTrusted ? trust_.isTrusted() : false;
    if (trusted == isTrusted_) return;
    isTrusted_ = trusted;
    refresh();
}

void SettingsPermissionsTab::refresh() {
    const int size = 18;  // as the model row's icons
    if (isTrusted_) {
        icon_->setPixmap(Symbols::status(Symbols::Status::checkmark, Symbols::green, size, devicePixelRatioF()));
        state_->setText(tr("Granted"));
    } else {
        icon_->setPixmap(Symbols::status(Symbols::Status::exclamation, Symbols::orange, size, devicePixelRatioF()));
        state_->setText(tr("Not granted"));
    }
    // The button gets the same value as the labels, so icon, text and control never disagree after
    // a change.
    button_->setTrusted(isTrusted_);
}

}  // namespace tarnovel
