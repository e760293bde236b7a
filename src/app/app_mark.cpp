/*
 * Draws the application mark in code at any height and ratio. geometry() measures the bold system
 * font at 8.4u against a paint device and derives the rounded width. draw() paints the box and
 * cuts the letters out of it. image() sizes a transparent canvas from that geometry and draws into
 * it. MarkEngine makes the result a resizable mask icon: for each requested size it shrinks the
 * height until the width fits, then centres the image.
 */
#include "app/app_mark.hpp"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace tarnovel::AppMark {
namespace {

// 72 dots per inch in dots per metre: a point is one logical pixel.
constexpr int kDotsPerMetre72 = 2835;

QImage blankImage(QSize pixels, double devicePixelRatio) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(kDotsPerMetre72);
    image.setDotsPerMeterY(kDotsPerMetre72);
    image.setDevicePixelRatio(devicePixelRatio);
    // A new QImage's pixels are uninitialised, so it is filled before any drawing. Areas the mark
    // does not cover must stay transparent.
    image.fill(Qt::transparent);
    return image;
}

QFont markFont(double unit) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // The image is set to 72 dots per inch, so 8.4u points is 8.4u logical pixels. For example,
    // height 16 gives an 8.4-pixel font.
    font.setPointSizeF(8.4 * unit);
    font.setWeight(QFont::Bold);
    return font;
}

// Draws the mark at the largest height that fits `size`, centred, into a transparent pixmap.
class MarkEngine final : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // A painter may have no device. The ratio then falls back to 1.0, and the mark is rendered
        // at one pixel per point.
        const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QImage mark = render(rect.size(), ratio, mode, state);
        painter->drawImage(rect, mark);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return QPixmap::fromImage(render(size, 1.0, mode, state));
    }

    // The engine holds no state, so a fresh instance is a complete copy.
    QIconEngine* clone() const override { return new MarkEngine; }
    QString key() const override { return QStringLiteral("tarnovel-app-mark"); }

private:
    // The canvas has size×ratio pixels and carries the ratio. geometry() is measured against it,
    // so the letters are measured as they will render here.
    static QImage render(QSize size, double ratio, QIcon::Mode mode, QIcon::State) {
        QImage canvas = blankImage(size * ratio, ratio);
        // A size with zero or negative width or height returns the blank canvas before any
        // measuring or division.
        if (size.isEmpty()) return canvas;
        double height = size.height();
        Geometry fit = geometry(height, canvas);
        if (fit.width > size.width()) {
            // The height is scaled by the width overshoot. For example, a 32×16 request whose mark
            // is 40 wide retries at height 16×32/40 = 12.8. The width is rounded and
            // font-measured, so it is recomputed rather than assumed proportional.
            height = height * size.width() / fit.width;
            fit = geometry(height, canvas);
        }
        // image() measures the geometry again at the final height. `fit` serves only the width
        // check.
        const QImage mark = image(height, ratio);
        QPainter painter(&canvas);
        if (mode == QIcon::Disabled) painter.setOpacity(0.4);
        const QSizeF markSize = QSizeF(mark.size()) / ratio;
        // Offsets are in points: half of the spare width and height. A 19-point-wide mark in a
        // 32-point box starts at 6.5.
        painter.drawImage(QPointF((size.width() - markSize.width()) / 2, (size.height() - markSize.height()) / 2),
                          mark);
        return canvas;
    }
};

}  // namespace

double markWidth(double height, double textWidth) {
    const double unit = height / 16.0;
    // Example: height 16 gives u = 1, and the insets add 2×4.1 = 8.2. With tw = 10.5 the sum is
    // 18.7, so W = 19.
    return std::round(2.0 * (unit + 3.1 * unit) + textWidth);  // std::round: halves away from zero
}

Geometry geometry(double height, const QPaintDevice& device) {
    Geometry g;
    g.unit = height / 16.0;
    g.height = height;
    g.font = markFont(g.unit);
    // Measuring against the device matters because font metrics depend on its resolution.
    g.textWidth = QFontMetricsF(g.font, &device).horizontalAdvance(QString::fromUtf8(kLetters));
    g.width = markWidth(height, g.textWidth);
    return g;
}

bool draw(QPainter* painter, const Geometry& g) {
    if (painter == nullptr || !painter->isActive()) return false;
    const double u = g.unit;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::black);
    // The box: inset u on every side, corner radius 3.6u.
    painter->drawRoundedRect(QRectF(u, u, g.width - 2 * u, g.height - 2 * u), 3.6 * u, 3.6 * u);

    // The letters erase the box: centred, their line box starting 3.2u above the bottom edge.
    painter->setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter->setFont(g.font);
    // Under DestinationOut only the source alpha counts. An opaque pen removes the box fully
    // wherever a letter is drawn.
    painter->setPen(Qt::black);
    const QFontMetricsF metrics(g.font, painter->device());
    // Descent is subtracted so that the bottom of the line box, baseline plus descent, sits
    // exactly 3.2u above the bottom edge. At height 16 that bottom is at 12.8.
    const double baseline = g.height - 3.2 * u - metrics.descent();
    painter->drawText(QPointF(g.width / 2 - g.textWidth / 2, baseline), QString::fromUtf8(kLetters));
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->restore();
    return true;
}

QImage image(double height, double devicePixelRatio) {
    // A 1×1 probe with the same ratio and 72 dpi lets the letters be measured before the real size
    // is known.
    const QImage probe = blankImage(QSize(1, 1), devicePixelRatio);
    const Geometry g = geometry(height, probe);
    // Rounding up keeps the whole mark inside the image. Height 17 at ratio 1.5 needs 25.5 pixels,
    // so 26 are used; width 19 at ratio 2 gives 38.
    const QSize pixels(static_cast<int>(std::ceil(g.width * devicePixelRatio)),
                       static_cast<int>(std::ceil(height * devicePixelRatio)));
    QImage result = blankImage(pixels, devicePixelRatio);
    QPainter painter(&result);
    draw(&painter, g);
    return result;
}

const QIcon& menuBar() {
    static const QIcon icon = [] {
        QIcon mark(new MarkEngine);
        // As a mask, only the icon's alpha is used, so the platform can tint it.
        mark.setIsMask(true);
        return mark;
    }();
    return icon;
}

}  // namespace tarnovel::AppMark
