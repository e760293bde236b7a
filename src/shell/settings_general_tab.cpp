/*
 * Builds the General settings tab: the language choice with a restart note, launch at login with
 * the error of its last change, consent to crash reports, and a footer with links and the version.
 * Each user action goes straight to an AppSettings setter; the widgets are set back only in
 * refresh(), which runs on any of AppSettings' four change signals. While the tab is on screen, it
 * calls syncFromService() at once on show and then every second, stopping when hidden.
 */
#include "shell/settings_general_tab.hpp"

#include "app/app_info.hpp"
#include "diagnostics/diagnostics.hpp"
#include "shell/app_language.hpp"
#include "shell/app_settings.hpp"
#include "shell/settings_text_style.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tarnovel {
namespace {

using TextStyle::Role;

QString displayName() { return QString::fromStdString(AppInfo::displayName()); }

// The restart note's texts, looked up in the language chosen rather than the one shown.
constexpr const char* kContext = "tarnovel::SettingsGeneralTab";
// QT_TRANSLATE_NOOP only marks these texts for extraction and leaves each pointer as the source
// text. refresh() looks them up through translatedFor with kContext, so the two context strings
// must stay identical.
constexpr const char* kRestartNote = QT_TRANSLATE_NOOP("tarnovel::SettingsGeneralTab",
                                                       "%1 switches to the new language when it starts again.");
constexpr const char* kRestartNow = QT_TRANSLATE_NOOP("tarnovel::SettingsGeneralTab", "Restart Now");

QLabel* link(const QString& title, const QUrl& url, QWidget* parent) {
    // Both the URL and the title are HTML-escaped before going into the anchor, so a quote or
    // angle bracket cannot break the rich text.
    auto* label = TextStyle::label(QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), title.toHtmlEscaped()),
                                   Role::caption, false, false, parent);
    label->setTextFormat(Qt::RichText);
    label->setOpenExternalLinks(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    return label;
}

}  // namespace

SettingsGeneralTab::SettingsGeneralTab(AppSettings& settings, QWidget* parent) : QWidget(parent), settings_(settings) {
    auto* column = new QVBoxLayout(this);
    auto* form = form_ = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setVerticalSpacing(10);
    column->addLayout(form);

    // 1-2. The interface language and, after a change, the restart note.
    language_ = new QComboBox(this);
    language_->setObjectName("language");
    // Each item carries its language enum as int data. refresh() selects by that data, not by
    // position, so the list order can change freely.
    for (const AppLanguage choice : AppLanguages::all)
        language_->addItem(AppLanguages::label(choice), static_cast<int>(choice));
    form->addRow(tr("Language:"), language_);
    // activated fires only on a user choice, never on the programmatic index change in refresh(),
    // so writing the setting back does not loop.
    connect(language_, &QComboBox::activated, this, [this](int index) {
        settings_.setLanguage(static_cast<AppLanguage>(language_->itemData(index).toInt()));
    });

    restartNote_ = new QWidget(this);
    restartNote_->setObjectName("restartNote");
    auto* note = new QVBoxLayout(restartNote_);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(8);
    // Written in the language chosen, which is the one the user reads best now.
    restartText_ = TextStyle::label(QString(), Role::caption, true, true, restartNote_);
    restartText_->setObjectName("restartText");
    note->addWidget(restartText_);
    auto* restart = restartButton_ = new QPushButton(restartNote_);
    restart->setObjectName("restartNow");
    note->addWidget(restart, 0, Qt::AlignLeft);
    connect(restart, &QPushButton::clicked, this, [] { AppLanguages::relaunch(); });
    // The note's row is always in the form; refresh() shows it only while the chosen language
    // still needs a restart.
    form->addRow(QString(), restartNote_);

    // 3, 5. Launch at login and the error of its last change. (This desktop never asks for
    // an approval of the autostart entry, so there is no approval row.)
    launchAtLogin_ = new QCheckBox(tr("Launch at login"), this);
    launchAtLogin_->setObjectName("launchAtLogin");
    form->addRow(QString(), launchAtLogin_);
    // clicked, unlike toggled, is not emitted by setChecked in refresh(), so the refresh never
    // writes the setting back.
    connect(launchAtLogin_, &QCheckBox::clicked, this, [this](bool checked) { settings_.setLaunchAtLogin(checked); });
    launchAtLoginError_ = TextStyle::label(QString(), Role::caption, false, true, this);
    launchAtLoginError_->setObjectName("launchAtLoginError");
    QPalette red = launchAtLoginError_->palette();
    red.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
    launchAtLoginError_->setPalette(red);
    form->addRow(QString(), launchAtLoginError_);

    // 6-7. Crash reports, in a build that can send them: without an address the consent
    // would change nothing.
    crashReports_ = new QCheckBox(tr("Send anonymous crash reports"), this);
    crashReports_->setObjectName("crashReports");
    connect(crashReports_, &QCheckBox::clicked, this, [this](bool checked) { settings_.setCrashReportingEnabled(checked); });
    auto* crashNote = TextStyle::label(
        tr("Crash reports say what broke, on which Linux kernel version and which processor architecture. They "
           "contain no text you have typed or corrected."),
        Role::caption, true, true, this);
    crashNote->setObjectName("crashReportsNote");
    // Without a reporting address, the checkbox and note are hidden rather than left out.
    // refresh() can still set the checkbox, but the user never sees or changes it.
    if (Diagnostics::hasReportingAddress()) {
        form->addRow(QString(), crashReports_);
        form->addRow(QString(), crashNote);
    } else {
        crashReports_->hide();
        crashNote->hide();
    }

    column->addStretch(1);

    // 8. Links and the version.
    auto* footer = new QHBoxLayout;
    footer->setSpacing(16);
    footer->addWidget(link(tr("Privacy"), AppInfo::privacyURL(), this));
    footer->addWidget(link(tr("Support"), AppInfo::supportURL(), this));
    footer->addStretch(1);
    auto* version = TextStyle::label(QStringLiteral("%1 %2 (%3)").arg(displayName(),
                                         QString::fromStdString(AppInfo::shortVersion()),
                                         QString::fromStdString(AppInfo::buildVersion())),
                                     Role::caption, true, false, this);
    version->setObjectName("version");
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    footer->addWidget(version);
    column->addLayout(footer);

    // Any of the four signals redraws the whole tab, since refresh() reads every value afresh.
    for (auto signal : {&AppSettings::languageChanged, &AppSettings::launchAtLoginChanged,
                        &AppSettings::launchAtLoginErrorChanged, &AppSettings::crashReportingEnabledChanged})
        connect(&settings_, signal, this, &SettingsGeneralTab::refresh);

    pollTimer_.setInterval(1000);
    connect(&pollTimer_, &QTimer::timeout, this, [this] { settings_.syncFromService(); });
    refresh();
}

void SettingsGeneralTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Syncing at once on show, instead of waiting for the first tick, keeps the tab from showing a
    // value up to a second old.
    settings_.syncFromService();
    pollTimer_.start();
}

void SettingsGeneralTab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    pollTimer_.stop();
}

void SettingsGeneralTab::refresh() {
    {
        // The blocker keeps the index change from emitting; if the setting's language has no item,
        // findData gives -1 and the box shows no selection.
        const QSignalBlocker block(language_);
        language_->setCurrentIndex(language_->findData(static_cast<int>(settings_.language())));
    }
    form_->setRowVisible(restartNote_, settings_.languageNeedsRestart());
    // The note is written in the language the chosen setting resolves to against the system's UI
    // languages, not the one now on screen. For example, switching to another language shows its
    // note in that new language.
    const AppLanguage chosen = AppLanguages::shownLanguage(settings_.language(), QLocale::system().uiLanguages());
    restartText_->setText(AppLanguages::translatedFor(chosen, kContext, kRestartNote).arg(displayName()));
    restartButton_->setText(AppLanguages::translatedFor(chosen, kContext, kRestartNow));
    launchAtLogin_->setChecked(settings_.launchAtLogin());
    const auto& error = settings_.launchAtLoginError();
    launchAtLoginError_->setText(error.value_or(QString()));
    // The error row is shown only while an error is present; clearing it also hides its row.
    form_->setRowVisible(launchAtLoginError_, error.has_value());
    crashReports_->setChecked(settings_.crashReportingEnabled());
}

}  // namespace tarnovel
