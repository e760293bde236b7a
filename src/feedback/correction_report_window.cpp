#include "feedback/correction_report_window.hpp"

#include "feedback/correction_feedback.hpp"
#include "feedback/correction_report_view.hpp"
#include "platform/log/system_log.hpp"

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnovel {
namespace {

// The window around the form. Escape is the form's Cancel; closing from the title bar only
// hides the window, which the presenter keeps until the next report.
class ReportDialog final : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Escape and Return belong to the form's own keys (Cancel, new line, Ctrl+Return).
        QWidget::keyPressEvent(event);
    }
};

}  // namespace

CorrectionReportPresenter& CorrectionReportPresenter::shared() {
    static CorrectionReportPresenter* const instance = new CorrectionReportPresenter(CorrectionFeedback::shared());
    return *instance;
}

CorrectionReportPresenter::CorrectionReportPresenter(CorrectionFeedback& feedback, QObject* parent)
    : QObject(parent), feedback_(feedback) {}

CorrectionReportPresenter::~CorrectionReportPresenter() { closeWindow(); }

void CorrectionReportPresenter::show() {
    const std::optional<CorrectionRecord>& record = feedback_.lastCorrection();
    if (!record) {
        SystemLog::write("[Tarnovel] report requested with nothing held");
        return;
    }
    closeWindow();

    auto* window = new ReportDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                 Qt::WindowCloseButtonHint);
    window->setObjectName(QStringLiteral("correctionReportWindow"));
    window->setWindowTitle(tr("Report a correction"));
    QPointer<CorrectionReportPresenter> presenter(this);
    QPointer<QWidget> self(window);
    auto* view = new CorrectionReportView(*record, feedback_, [presenter, self] {
        // Closes this window only if it is still the one held.
        if (presenter && self && presenter->window_ == self) presenter->closeWindow();
    }, window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    // 540 × 560, and taller only where the desktop's fonts need more room than that (an
    // error line under the note, say), so that no field is ever cut off.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    window->setFixedWidth(540);
    window->setMinimumHeight(560);
    window->resize(540, std::max(560, window->minimumSizeHint().height()));

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    window_ = window;
    window->show();
    window->raise();
    window->activateWindow();
}

void CorrectionReportPresenter::closeWindow() {
    if (QWidget* window = window_.data()) {
        window_ = nullptr;
        window->hide();
        window->deleteLater();
    }
    window_ = nullptr;
}

}  // namespace tarnovel
