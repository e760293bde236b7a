/*
 * Paints the report window's three symbols with QPainter into transparent pixmaps. drawn creates a
 * pixmap of size times ratio device pixels and tags it with that ratio, so it shows at size
 * logical pixels. It then scales the painter so that every symbol draws in a 16 × 16 box, whatever
 * size is asked for. The pencil, the crossed-out eye and the warning triangle each draw in that
 * box in the given colour, with antialiasing on.
 */
#include "feedback/report_symbols.hpp"

#include <QPainter>
#include <QPainterPath>

namespace tarnovel::ReportSymbols {
namespace {

// A transparent pixmap with a painter scaled so that the drawing works in a 16 × 16 box.
template <typename Draw>
QPixmap drawn(int size, qreal ratio, Draw draw) {
    // For example, size 16 at ratio 2 gives 32 × 32 device pixels.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // After setDevicePixelRatio, the painter works in logical pixels, so size 24 scales the
    // 16-unit box by 1.5.
    painter.scale(size / 16.0, size / 16.0);
    draw(painter);
    return pixmap;
}

}  // namespace

QPixmap pencil(int size, qreal ratio, const QColor& colour) {
    return drawn(size, ratio, [&](QPainter& p) {
        // Moves the origin to the box's centre, so the pencil, drawn upright around (0, 0), turns
        // about the middle of the symbol.
        p.translate(8, 8);
        p.rotate(45);
        p.setPen(QPen(colour, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        // Body from the eraser end to the tip, pointing down-left after the rotation.
        QPainterPath body;
        body.moveTo(-2, -6.5);
        body.lineTo(2, -6.5);
        body.lineTo(2, 3.5);
        body.lineTo(0, 7);
        body.lineTo(-2, 3.5);
        body.closeSubpath();
        p.drawPath(body);
        // A band across the body 2.5 units below the eraser end.
        p.drawLine(QPointF(-2, -4), QPointF(2, -4));
    });
}

QPixmap eyeSlash(int size, qreal ratio, const QColor& colour) {
    return drawn(size, ratio, [&](QPainter& p) {
        p.setPen(QPen(colour, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath eye;
        eye.moveTo(1.5, 8);
        // Two quadratic curves through (1.5, 8) and (14.5, 8), one bulging up and one bulging
        // down, form the almond outline.
        eye.quadTo(8, 1.5, 14.5, 8);
        eye.quadTo(8, 14.5, 1.5, 8);
        p.drawPath(eye);
        // The brush is set only after the outline is drawn, so only the pupil is filled.
        p.setBrush(colour);
        p.drawEllipse(QPointF(8, 8), 2, 2);
        p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap));
        // The slash runs from the top-left to the bottom-right, in a slightly thicker pen than the
        // outline.
        p.drawLine(QPointF(2.5, 2.5), QPointF(13.5, 13.5));
    });
}

QPixmap warning(int size, qreal ratio, const QColor& colour) {
    return drawn(size, ratio, [&](QPainter& p) {
        QPainterPath triangle;
        triangle.moveTo(8, 1.2);
        triangle.lineTo(15.2, 14.5);
        triangle.lineTo(0.8, 14.5);
        triangle.closeSubpath();
        p.setPen(QPen(colour, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(colour);
        p.drawPath(triangle);
        // The exclamation mark is white whatever the colour, so it shows against the filled
        // triangle; the round cap turns the single point into a dot.
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 5.5), QPointF(8, 9.8));
        p.drawPoint(QPointF(8, 12.3));
    });
}

}  // namespace tarnovel::ReportSymbols
