/*
 * Draws the settings symbols with QPainter onto transparent pixmaps sized in logical points.
 * canvas makes a pixmap of size×ratio device pixels that carries that ratio. tabPixmap scales a
 * design square onto it and picks one outline drawing. status scales an 18-unit square and lays a
 * white mark over a filled shape. tab bundles five sizes at ratios 1 and 2 into one QIcon, and
 * windowIcon builds its icon once, on first call, and returns that same object afterwards.
 */
#include "shell/settings_symbols.hpp"

#include "app/app_mark.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace tarnovel::Symbols {
namespace {

QPixmap canvas(int size, qreal ratio) {
    // Example: size 18 at ratio 2 gives a 36×36 pixel pixmap that Qt lays out as 18 points; the
    // fill is needed because a new QPixmap's contents are undefined.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// Each tab symbol is drawn on a 24-unit square, scaled to the pixmap.
void drawGear(QPainter& p) {
    QPainterPath gear;
    const QPointF c(12, 12);
    constexpr int teeth = 8;
    // The loop walks 16 arcs of π/8 each, alternating radius 10 (tooth tips) and 7.6 (gaps), so 8
    // teeth result; the −π/16 offset centres the first tooth on angle zero.
    for (int i = 0; i < teeth * 2; ++i) {
        const double angle = (i * std::numbers::pi) / teeth - std::numbers::pi / (teeth * 2);
        const double next = angle + std::numbers::pi / teeth;
        const double r = (i % 2 == 0) ? 10.0 : 7.6;
        const QPointF a = c + QPointF(std::cos(angle) * r, std::sin(angle) * r);
        const QPointF b = c + QPointF(std::cos(next) * r, std::sin(next) * r);
        if (i == 0) gear.moveTo(a); else gear.lineTo(a);
        gear.lineTo(b);
    }
    gear.closeSubpath();
    p.drawPath(gear);
    // The hub is a separate circle inside the outline, left unfilled because the brush is NoBrush.
    p.drawEllipse(c, 3.2, 3.2);
}

void drawKeyboard(QPainter& p) {
    p.drawRoundedRect(QRectF(2, 6, 20, 12.5), 2.2, 2.2);
    const QColor keyColor = p.pen().color();
    // The keys are filled in the pen's colour with no outline; save and restore keep this from
    // leaking into the pen and brush that tabPixmap set.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(keyColor);
    // Two rows of five keys at a 3.2-unit pitch span x 4.6 to 19.2, inside the case's 2 to 22; the
    // rounded bar below them is the space bar.
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 5; ++col) p.drawRect(QRectF(4.6 + col * 3.2, 8.6 + row * 3.0, 1.8, 1.6));
    p.drawRoundedRect(QRectF(7.5, 14.6, 9, 1.7), 0.6, 0.6);
    p.restore();
}

void drawLockShield(QPainter& p) {
    QPainterPath shield;
    shield.moveTo(12, 2);
    shield.cubicTo(15, 4, 18, 4.6, 20.5, 4.6);
    shield.cubicTo(20.5, 13, 17.5, 18.8, 12, 22);
    shield.cubicTo(6.5, 18.8, 3.5, 13, 3.5, 4.6);
    shield.cubicTo(6, 4.6, 9, 4, 12, 2);
    p.drawPath(shield);
    p.drawRoundedRect(QRectF(8.8, 11, 6.4, 5.2), 1, 1);
    // Qt arc angles are in sixteenths of a degree, so 0 to 180*16 is the upper half of the
    // ellipse, the shackle above the lock body.
    p.drawArc(QRectF(10, 7.6, 4, 6), 0, 180 * 16);
}

void drawDownload(QPainter& p) {
    p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    p.drawLine(QPointF(12, 7), QPointF(12, 16.5));
    p.drawPolyline(QPolygonF({QPointF(8, 12.8), QPointF(12, 16.8), QPointF(16, 12.8)}));
}

QPixmap tabPixmap(Tab tab, const QColor& color, int size, qreal ratio) {
    QPixmap pixmap = canvas(size, ratio);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The scale also applies to the 1.6 pen width, so at size 48 strokes come out 3.2 points wide.
    p.scale(size / 24.0, size / 24.0);
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (tab) {
        case Tab::general: drawGear(p); break;
        case Tab::shortcut: drawKeyboard(p); break;
        case Tab::permissions: drawLockShield(p); break;
        case Tab::model: drawDownload(p); break;
    }
    return pixmap;
}

}  // namespace

QPixmap status(Status status, const QColor& tint, int size, qreal ratio) {
    QPixmap pixmap = canvas(size, ratio);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 18.0, size / 18.0);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    // Uniting the triangle with a 1.5-wide, round-joined stroke of itself rounds its corners and
    // grows it by 0.75 on each side.
    if (status == Status::warning) {
        QPainterPath triangle;
        triangle.moveTo(9, 1.5);
        triangle.lineTo(17, 16);
        triangle.lineTo(1, 16);
        triangle.closeSubpath();
        QPainterPathStroker rounder;
        rounder.setWidth(1.5);
        rounder.setJoinStyle(Qt::RoundJoin);
        p.drawPath(triangle.united(rounder.createStroke(triangle)));
    } else {
        p.drawEllipse(QRectF(1.5, 1.5, 15, 15));
    }
    // The mark is drawn after the shape, in white over the tint; the warning's mark sits lower
    // (6.5 to 13.5) than the exclamation's, where the triangle is wider.
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (status) {
        case Status::checkmark:
            p.drawPolyline(QPolygonF({QPointF(5.5, 9.5), QPointF(8, 12), QPointF(12.5, 6.5)}));
            break;
        case Status::exclamation:
            p.drawLine(QPointF(9, 5), QPointF(9, 10));
            p.drawPoint(QPointF(9, 13));
            break;
        case Status::warning:
            p.drawLine(QPointF(9, 6.5), QPointF(9, 10.5));
            p.drawPoint(QPointF(9, 13.5));
            break;
    }
    return pixmap;
}

QIcon tab(Tab tab, const QColor& color) {
    QIcon icon;
    // Each size is added at ratio 1 and ratio 2, so QIcon can pick a sharp pixmap for standard and
    // high-density screens.
    for (int size : {16, 20, 24, 32, 48}) {
        icon.addPixmap(tabPixmap(tab, color, size, 1.0));
        icon.addPixmap(tabPixmap(tab, color, size, 2.0));
    }
    return icon;
}

const QIcon& windowIcon() {
    static const QIcon icon = [] {
        QIcon made;
        for (int size : {16, 24, 32, 48, 64, 128}) {
            // The mark is wider than high: centred on a square canvas.
            const QImage mark = AppMark::image(size * 0.62);
            // This square has ratio 1, unlike canvas, and is filled because a new QPixmap's
            // contents are undefined.
            QPixmap square(size, size);
            square.fill(Qt::transparent);
            QPainter p(&square);
            // Centring uses the returned image's actual width and height, so an odd difference
            // gives a half-pixel offset.
            p.drawImage(QPointF((size - mark.width()) / 2.0, (size - mark.height()) / 2.0), mark);
            p.end();
            made.addPixmap(square);
        }
        return made;
    }();
    return icon;
}

}  // namespace tarnovel::Symbols
