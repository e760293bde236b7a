/*
 * Builds and drives the update result window. The constructor lays out an icon beside a column
 * holding a headline, a detail line, a busy bar, a note on where updates come from and two
 * buttons. Each show method sets or clears the release-notes address, then passes a state and its
 * texts to present(). present() picks which widgets appear and the default button, fits the
 * height, and brings the window forward. Closing resets the state to nothing and calls onClosed.
 */
#include "shell/update_window.hpp"

#include "app/app_info.hpp"
#include "app/app_mark.hpp"
#include "shell/settings_symbols.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnovel {
namespace {

QString displayName() { return QString::fromStdString(AppInfo::displayName()); }

QFont scaled(QFont font, double factor, bool bold = false) {
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

}  // namespace

// Only the width is fixed here; present() fixes the height each time the content changes.
UpdateWindow::UpdateWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(tr("Software Update"));
    setObjectName("updateWindow");
    setFixedWidth(440);
    setWindowIcon(Symbols::windowIcon());

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 16);
    outer->setSpacing(16);

    icon_ = new QLabel(this);
    // The mark is drawn at 40 logical pixels for this window's device pixel ratio, so it stays
    // sharp on dense screens.
    const QImage mark = AppMark::image(40, devicePixelRatioF());
    icon_->setPixmap(QPixmap::fromImage(mark));
    outer->addWidget(icon_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    outer->addLayout(column, 1);

    headline_ = new QLabel(this);
    headline_->setObjectName("headline");
    headline_->setFont(scaled(font(), 1.15, true));
    headline_->setWordWrap(true);
    column->addWidget(headline_);

    detail_ = new QLabel(this);
    detail_->setObjectName("detail");
    detail_->setWordWrap(true);
    column->addWidget(detail_);

    progress_ = new QProgressBar(this);
    // A range of 0 to 0 makes the bar a busy indicator with no value, because the check's progress
    // is not known.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    column->addWidget(progress_);

    source_ = new QLabel(this);
    source_->setObjectName("source");
    source_->setWordWrap(true);
    source_->setFont(scaled(font(), 0.85));
    source_->setForegroundRole(QPalette::PlaceholderText);
    source_->setText(tr("%1 never downloads or installs updates by itself: a new version comes from your "
                        "distribution's packages or from the source tree.").arg(displayName()));
    column->addWidget(source_);

    column->addSpacing(4);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    openNotes_ = new QPushButton(tr("Open Release Notes"), this);
    openNotes_->setObjectName("openReleaseNotes");
    close_ = new QPushButton(tr("Close"), this);
    close_->setObjectName("close");
    buttons->addWidget(openNotes_);
    buttons->addWidget(close_);
    column->addLayout(buttons);

    connect(openNotes_, &QPushButton::clicked, this, &UpdateWindow::openReleaseNotes);
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
}

void UpdateWindow::showChecking() {
    // Cleared so that the notes button of an earlier update result cannot open a stale page.
    releaseNotes_.clear();
    present(Showing::checking, tr("Checking for updates…"), QString());
}

void UpdateWindow::showUpToDate(const std::string& currentVersion) {
    releaseNotes_.clear();
    present(Showing::upToDate, tr("%1 is up to date").arg(displayName()),
            tr("Version %1 is the newest version available.").arg(QString::fromStdString(currentVersion)));
}

void UpdateWindow::showUpdateFound(const platform::UpdateItem& update) {
    // An empty or unparsable address gives an invalid URL, which openReleaseNotes then ignores.
    releaseNotes_ = QUrl(QString::fromStdString(update.releaseNotesURL));
    present(Showing::updateFound,
            tr("%1 %2 is available").arg(displayName(), QString::fromStdString(update.displayVersion)),
            tr("You have version %1. The release notes say what is new and how to get it.")
                .arg(QString::fromStdString(AppInfo::shortVersion())));
}

void UpdateWindow::showFailure(const platform::UpdateError& error) {
    releaseNotes_.clear();
    present(Showing::failure, tr("Couldn't check for updates"), failureText(error.code));
}

QString UpdateWindow::failureText(platform::UpdateErrorCode code) {
    using Code = platform::UpdateErrorCode;
    // refused and noUpdateFound fall through to the generic text after the switch.
    switch (code) {
        case Code::network:
            return tr("The update server could not be reached. Check your internet connection and try again later.");
        case Code::httpStatus:
            return tr("The update server did not answer as expected. Try again later.");
        case Code::malformedFeed:
            return tr("The update information could not be read. Try again later.");
        case Code::refusedAddress:
        case Code::notConfigured:
            return tr("This build has no usable address to check for updates.");
        case Code::refused:
        case Code::noUpdateFound:
            break;
    }
    return tr("Try again later.");
}

QString UpdateWindow::headline() const { return headline_->text(); }
QString UpdateWindow::detail() const { return detail_->text(); }

void UpdateWindow::present(Showing showing, const QString& headline, const QString& detail) {
    showing_ = showing;
    headline_->setText(headline);
    detail_->setText(detail);
    // Hidden when empty, so the checking state, which passes no detail, leaves no blank gap.
    detail_->setVisible(!detail.isEmpty());
    progress_->setVisible(showing == Showing::checking);
    source_->setVisible(showing == Showing::updateFound || showing == Showing::upToDate);
    openNotes_->setVisible(showing == Showing::updateFound);
    openNotes_->setDefault(showing == Showing::updateFound);
    // Exactly one button is the default: Open Release Notes when an update is shown, Close in
    // every other state.
    close_->setDefault(showing != Showing::updateFound);
    // Fitting first and then fixing the height to the hint lets the window follow the new text
    // while the user cannot resize it.
    adjustSize();
    setFixedHeight(sizeHint().height());
    // Shown only if hidden, but raised and activated every time, so a repeated check brings a
    // buried window forward.
    if (!isVisible()) {
        show();
    }
    raise();
    activateWindow();
}

void UpdateWindow::openReleaseNotes() {
    if (releaseNotes_.isValid()) QDesktopServices::openUrl(releaseNotes_);
}

void UpdateWindow::closeEvent(QCloseEvent* event) {
    // showing_ is reset after the base handler, so showing() reports nothing until the next
    // present().
    QWidget::closeEvent(event);
    showing_ = Showing::nothing;
    if (onClosed) onClosed();
}

}  // namespace tarnovel
