/*
 * Builds the Shortcut tab around one named shortcut of GlobalShortcuts: a recorder field, a clear
 * button, a hint and a hidden error label. The recorder's recorded signal and the clear button
 * both go to change, which asks shortcuts_ to apply the combination and shows or hides the error
 * from what it returns. refresh re-reads the shortcut from shortcuts_ instead of keeping what was
 * recorded, so a refused combination is replaced by the one still in effect. refresh also runs
 * when UserDefaults reports a change to the key equal to name_.
 */
#include "shell/settings_shortcut_tab.hpp"

#include "platform/defaults/user_defaults.hpp"
#include "platform/x11/global_shortcuts.hpp"
#include "shell/settings_shortcut_recorder.hpp"
#include "shell/settings_text_style.hpp"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnovel {

using TextStyle::Role;

SettingsShortcutTab::SettingsShortcutTab(platform::GlobalShortcuts& shortcuts, std::string name, QWidget* parent)
    : QWidget(parent), shortcuts_(shortcuts), name_(std::move(name)) {
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setVerticalSpacing(10);
    column->addLayout(form);

    auto* field = new QHBoxLayout;
    field->setSpacing(4);
    recorder_ = new SettingsShortcutRecorder(this);
    recorder_->setObjectName("recorder");
    field->addWidget(recorder_, 1);
    clear_ = new QToolButton(this);
    clear_->setObjectName("clearShortcut");
    clear_->setIcon(style()->standardIcon(QStyle::SP_LineEditClearButton));
    clear_->setToolTip(tr("Remove the shortcut"));
    clear_->setAutoRaise(true);
    field->addWidget(clear_);
    form->addRow(tr("Correct selection:"), field);

    form->addRow(QString(), TextStyle::label(tr("Click the field, press your desired key combination, then release."),
                                             Role::caption, true, true, this));
    error_ = TextStyle::label(QString(), Role::caption, false, true, this);
    error_->setObjectName("shortcutError");
    QPalette red = error_->palette();
    // The red goes into the label's own palette copy, on WindowText, the role a label's text is
    // drawn with.
    red.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
    error_->setPalette(red);
    error_->hide();
    form->addRow(QString(), error_);
    column->addStretch(1);

    connect(recorder_, &SettingsShortcutRecorder::recorded, this, &SettingsShortcutTab::change);
    connect(clear_, &QToolButton::clicked, this, [this] { change(std::nullopt); });
    // A change made anywhere else (another window, the defaults file) shows here too.
    connect(&platform::UserDefaults::standard(), &platform::UserDefaults::changed, this, [this](const QString& key) {
        if (key.toStdString() == name_) refresh();
    });
    refresh();
}

// A hidden label keeps its last text, so the error is read through isHidden, not from the text
// alone.
QString SettingsShortcutTab::error() const { return error_->isHidden() ? QString() : error_->text(); }

void SettingsShortcutTab::change(const std::optional<platform::KeyCombination>& combination) {
    const auto problem = shortcuts_.change(name_, combination);
    // A refusal is shown only for a combination: clearing (nullopt) hides any earlier error even
    // if change reports a problem. A takenByAnotherClient result gets the "Another application"
    // text; any other GrabError gets the generic one.
    if (problem && combination) {
        const QString keys = QString::fromStdString(combination->text());
        error_->setText(*problem == platform::GrabError::takenByAnotherClient
                            ? tr("Another application already uses %1. The shortcut stays as it was; choose another combination.").arg(keys)
                            : tr("%1 cannot be used as a shortcut here. The shortcut stays as it was.").arg(keys));
        error_->show();
    } else {
        error_->hide();
    }
    // refresh runs after success and failure alike, so the field always ends up showing what
    // shortcuts_ now holds.
    refresh();
}

void SettingsShortcutTab::refresh() {
    const auto current = shortcuts_.shortcut(name_);
    recorder_->setCombination(current);
    clear_->setEnabled(current.has_value());
}

}  // namespace tarnovel
