#include "workflow/indicator_report_target.hpp"

#include "workflow/correction_indicator_card.hpp"

#include <QMouseEvent>

namespace tarnovel {

IndicatorReportTarget::IndicatorReportTarget(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("reportButton"));
    setFocusPolicy(Qt::NoFocus);
    const QString label = CorrectionIndicatorCard::reportButtonLabel();
    setText(label);
    setToolTip(label);
    setAccessibleName(label);
}

void IndicatorReportTarget::paintEvent(QPaintEvent*) {}

// The panel acts on the press, as before this widget existed; so the event goes on to it.
void IndicatorReportTarget::mousePressEvent(QMouseEvent* event) { event->ignore(); }
void IndicatorReportTarget::mouseReleaseEvent(QMouseEvent* event) { event->ignore(); }
void IndicatorReportTarget::mouseMoveEvent(QMouseEvent* event) { event->ignore(); }

}  // namespace tarnovel
