#pragma once

#include <QFont>
#include <QIcon>
#include <QImage>

class QPainter;
class QPaintDevice;

// The application's mark, drawn in code: a rounded black box with the letters "TŤ" cut out
// of it. Everything scales with the unit u = height / 16. Coordinates are points, drawn at
// 72 dots per inch so that a point is one logical pixel.
namespace tarnovel::AppMark {

// The letters cut out of the box.
inline constexpr const char* kLetters = "TŤ";

struct Geometry {
    double unit = 0;       // height / 16
    double height = 0;     // h
    double width = 0;      // W, a whole number of points
    double textWidth = 0;  // tw, the measured advance of the letters
    QFont font;            // bold system font of 8.4u points
};

// W = round(2 × 4.1u + tw), halves away from zero.
double markWidth(double height, double textWidth);
// The mark's geometry at `height`, with the letters measured as `device` renders them.
Geometry geometry(double height, const QPaintDevice& device);

// Draws the mark with its top-left corner at the painter's origin. Without an active
// painter it draws nothing and returns false.
bool draw(QPainter* painter, const Geometry& geometry);

// The mark as an image `height` points high (ARGB, transparent outside the box and inside the
// letters), with `devicePixelRatio` pixels per point.
QImage image(double height, double devicePixelRatio = 1.0);

// The tray's mark: an icon drawn at whatever size it is asked for, keeping the mark's
// proportions. Only its alpha counts (a mask icon). Created once; needs a GUI application.
const QIcon& menuBar();

// The height at which the tray's mark is designed.
inline constexpr double kMenuBarHeight = 17.0;

}  // namespace tarnovel::AppMark
