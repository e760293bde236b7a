#pragma once

#include <QAbstractButton>

namespace tarnovel {

// The report button's stand-in among the panel's widgets: invisible (the card draws the
// button), it gives the button its tooltip and its accessible name and role, and an assistive
// tool's press action. Mouse presses pass through it to the panel, which handles them.
class IndicatorReportTarget final : public QAbstractButton {
    Q_OBJECT

public:
    explicit IndicatorReportTarget(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

}  // namespace tarnovel
