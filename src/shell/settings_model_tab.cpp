#include "shell/settings_model_tab.hpp"

#include "app/app_info.hpp"
#include "models/model_release.hpp"
#include "models/model_status_text.hpp"
#include "models/model_status_view.hpp"
#include "models/model_store.hpp"
#include "shell/settings_text_style.hpp"

#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnovel {

using TextStyle::Role;

SettingsModelTab::SettingsModelTab(ModelStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    const QString name = QString::fromStdString(AppInfo::displayName());
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);

    column->addWidget(TextStyle::label(tr("Language model"), Role::headline, false, false, this));
    column->addWidget(new ModelStatusView(store_, name, this));

    remove_ = new QPushButton(tr("Remove and Download Again"), this);
    remove_->setObjectName("removeModel");
    // A build without a model download has no model to version, to remove or to fetch again,
    // and corrects without one: the status view says so, and nothing here says otherwise.
    if (store_.downloadConfigured()) {
        auto* form = new QFormLayout;
        form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The version of the model's behaviour the user can quote, not the release name.
        auto* version = TextStyle::label(QStringLiteral("1.1"), Role::body, true, false, this);
        version->setObjectName("modelVersion");
        version->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(tr("Version:"), version);
        column->addLayout(form);

        auto* note = TextStyle::label(
            tr("The model runs entirely on this computer. Removing it stops correction until it has been downloaded again."),
            Role::caption, true, true, this);
        note->setObjectName("removalNote");
        column->addWidget(note);
        column->addWidget(remove_, 0, Qt::AlignLeft);
    } else {
        remove_->hide();
    }
    column->addStretch(1);

    connect(remove_, &QPushButton::clicked, this, &SettingsModelTab::confirmRemoval);
    connect(&store_, &ModelStore::stateChanged, this, &SettingsModelTab::refresh);
    refresh();
}

void SettingsModelTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    store_.refresh();
}

void SettingsModelTab::confirmRemoval() {
    if (confirmation_) return;
    const QString name = QString::fromStdString(AppInfo::displayName());
    // The window title names the application; the question itself is the dialog's text.
    auto* box = new QMessageBox(QMessageBox::Warning, name, tr("Remove the downloaded model?"), QMessageBox::NoButton, this);
    box->setObjectName("removalConfirmation");
    box->setInformativeText(tr("%1 will download %2 again and cannot correct anything until it finishes.")
                                .arg(name, ModelStatusText::formattedBytes(ModelRelease::expectedBytes)
                                               .replace(' ', QChar(0x00A0))));  // the size on one line
    auto* confirm = box->addButton(tr("Remove and Download Again"), QMessageBox::DestructiveRole);
    confirm->setObjectName("confirmRemoval");
    auto* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName("cancelRemoval");
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* clicked) {
        if (clicked != confirm) return;
        // Removal stops a running install at once; whatever it would still report is ignored.
        store_.remove();
        store_.startDownloadIfNeeded();
    });
    confirmation_ = box;
    box->open();
}

QMessageBox* SettingsModelTab::confirmation() const { return confirmation_.data(); }

void SettingsModelTab::refresh() {
    remove_->setVisible(store_.downloadConfigured() && store_.readyDirectory().has_value());
}

}  // namespace tarnovel
