/*
 * Draws the indicator card's symbols with QPainter around a given centre: an outcome badge, a
 * twelve-spoke spinner and the report flag. Each drawing function saves the painter, translates to
 * the centre so the shapes use coordinates around 0, and restores it, so the caller's pen, brush
 * and transform survive. tint picks the badge colour, which the caller then passes to drawOutcome.
 */
#include "workflow/indicator_symbols.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace tarnovel::IndicatorSymbols {

namespace {

QPen roundPen(const QColor& color, qreal width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

}  // namespace

QColor tint(CorrectionOutcome::Kind kind, const QColor& secondary) {
    switch (kind) {
    case CorrectionOutcome::Kind::corrected: return QColor(52, 178, 82);
    case CorrectionOutcome::Kind::copied: return QColor(10, 118, 240);
    case CorrectionOutcome::Kind::failed: return QColor(245, 140, 0);
    case CorrectionOutcome::Kind::unchanged:
    case CorrectionOutcome::Kind::cancelled: return secondary;
    }
    // Reached only by a value outside the listed kinds.
    return secondary;
}

void drawOutcome(QPainter& painter, QPointF centre, CorrectionOutcome::Kind kind, const QColor& tint, const QColor& mark) {
    painter.save();
    painter.translate(centre);
    painter.setBrush(Qt::NoBrush);
    // The clipboard is the one outcome without a circle, so it is drawn and returned before the
    // shared circle below.
    if (kind == CorrectionOutcome::Kind::copied) {
        // A clipboard: the board, its clip on top, and two lines of text.
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(QRectF(-5.5, -6, 11, 13.5), 2.2, 2.2);
        // The clip is a mark-coloured plate with a smaller tint plate on top, so it shows as a
        // ring in the mark colour.
        painter.setBrush(mark);
        painter.drawRoundedRect(QRectF(-3.2, -7.6, 6.4, 3.6), 1.2, 1.2);
        painter.setBrush(tint);
        painter.drawRoundedRect(QRectF(-2.2, -7.0, 4.4, 2.2), 0.8, 0.8);
        painter.setPen(roundPen(mark, 1.3));
        painter.drawLine(QPointF(-2.6, -0.8), QPointF(2.6, -0.8));
        painter.drawLine(QPointF(-2.6, 2.2), QPointF(1.2, 2.2));
        painter.restore();
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    // Radius 7.5 gives a 15-unit disc inside the 16 × 16 frame.
    painter.drawEllipse(QPointF(0, 0), 7.5, 7.5);
    switch (kind) {
    case CorrectionOutcome::Kind::corrected: {
        painter.setPen(roundPen(mark, 1.8));
        // The brush is cleared so the open check path is only stroked, not filled with the mark.
        painter.setBrush(Qt::NoBrush);
        QPainterPath check;
        check.moveTo(-3.4, 0.2);
        check.lineTo(-1.0, 2.6);
        check.lineTo(3.5, -2.6);
        painter.drawPath(check);
        break;
    }
    case CorrectionOutcome::Kind::unchanged:
        painter.setPen(roundPen(mark, 1.6));
        painter.drawLine(QPointF(-3.2, -1.7), QPointF(3.2, -1.7));
        painter.drawLine(QPointF(-3.2, 1.7), QPointF(3.2, 1.7));
        break;
    case CorrectionOutcome::Kind::cancelled:
        painter.setPen(roundPen(mark, 1.7));
        painter.drawLine(QPointF(-2.7, -2.7), QPointF(2.7, 2.7));
        painter.drawLine(QPointF(-2.7, 2.7), QPointF(2.7, -2.7));
        break;
    case CorrectionOutcome::Kind::failed:
        painter.setPen(roundPen(mark, 1.9));
        painter.drawLine(QPointF(0, -3.9), QPointF(0, 0.7));
        painter.setPen(Qt::NoPen);
        painter.setBrush(mark);
        painter.drawEllipse(QPointF(0, 3.4), 1.15, 1.15);
        break;
    // copied has already returned above; it is listed so the switch covers every kind.
    case CorrectionOutcome::Kind::copied: break;
    }
    painter.restore();
}

void drawSpinner(QPainter& painter, QPointF centre, int phase, const QColor& color) {
    painter.save();
    painter.translate(centre);
    for (int i = 0; i < spinnerSpokes; ++i) {
        // The spoke at `phase` is the brightest; the ones behind it fade.
        const int age = (phase - i + spinnerSpokes) % spinnerSpokes;
        QColor spoke = color;
        spoke.setAlphaF(color.alphaF() * (1.0 - 0.75 * age / (spinnerSpokes - 1)));
        painter.setPen(roundPen(spoke, 1.5));
        // Subtracting a quarter turn puts spoke 0 straight up, since y grows downwards; each spoke
        // runs from radius 3.6 to 6.9.
        const double angle = 2 * std::numbers::pi * i / spinnerSpokes - std::numbers::pi / 2;
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter.drawLine(direction * 3.6, direction * 6.9);
    }
    painter.restore();
}

void drawFlag(QPainter& painter, QPointF centre, const QColor& color) {
    painter.save();
    painter.translate(centre);
    painter.setPen(roundPen(color, 1.5));
    painter.drawLine(QPointF(-3.6, -5.2), QPointF(-3.6, 5.6));
    QPainterPath flag;
    flag.moveTo(-3.6, -5.0);
    flag.cubicTo(-1.2, -6.4, 1.2, -3.6, 4.4, -5.0);
    flag.lineTo(4.4, 0.4);
    flag.cubicTo(1.2, 1.8, -1.2, -1.0, -3.6, 0.4);
    flag.closeSubpath();
    painter.setBrush(color);
    // The thin round pen drawn over the fill softens the flag's edges.
    painter.setPen(roundPen(color, 1.0));
    painter.drawPath(flag);
    painter.restore();
}

}  // namespace tarnovel::IndicatorSymbols
