/*
 * Converts window frames from X root pixels to Qt's logical pixels. nativeGeometry keeps a
 * screen's top-left corner and multiplies its size by the device pixel ratio. logicalFrame picks
 * the screen whose native area overlaps the frame most, then divides the frame's offset from that
 * corner, and its size, by that screen's ratio. A ratio of zero or less counts as 1.
 */
#include "workflow/scaled_screen.hpp"

#include <algorithm>
#include <cmath>

namespace tarnovel {
namespace {

long long overlapArea(const QRect& a, const QRect& b) {
    const long long left = std::max(a.x(), b.x());
    const long long top = std::max(a.y(), b.y());
    const long long right = std::min<long long>(a.x() + static_cast<long long>(a.width()), b.x() + static_cast<long long>(b.width()));
    const long long bottom = std::min<long long>(a.y() + static_cast<long long>(a.height()), b.y() + static_cast<long long>(b.height()));
    if (right <= left || bottom <= top) return 0;
    return (right - left) * (bottom - top);
}

int scaled(long long distance, double ratio) { return static_cast<int>(std::lround(static_cast<double>(distance) / ratio)); }

}  // namespace

QRect nativeGeometry(const ScaledScreen& screen) {
    const double ratio = screen.devicePixelRatio > 0 ? screen.devicePixelRatio : 1.0;
    return QRect(screen.geometry.topLeft(), QSize(static_cast<int>(std::lround(screen.geometry.width() * ratio)),
                                                  static_cast<int>(std::lround(screen.geometry.height() * ratio))));
}

std::optional<QRect> logicalFrame(const QRect& native, const std::vector<ScaledScreen>& screens) {
    if (native.width() <= 0 || native.height() <= 0) return std::nullopt;
    const ScaledScreen* best = nullptr;
    long long bestArea = 0;
    for (const ScaledScreen& screen : screens) {
        const long long area = overlapArea(nativeGeometry(screen), native);
        // Only a strictly greater overlap replaces the choice, so on a tie the earlier screen
        // stays; a frame touching no screen leaves best null.
        if (area > bestArea) {
            best = &screen;
            bestArea = area;
        }
    }
    if (best == nullptr) return std::nullopt;
    const double ratio = best->devicePixelRatio > 0 ? best->devicePixelRatio : 1.0;
    const QPoint origin = best->geometry.topLeft();
    const QPoint offset = native.topLeft() - origin;
    // With ratio 2, a screen at (1920,0) and a frame at (2120,100) sized 800x400, the offset
    // (200,100) becomes (100,50), giving (2020,50) sized 400x200; each size stays at least 1.
    return QRect(origin + QPoint(scaled(offset.x(), ratio), scaled(offset.y(), ratio)),
                 QSize(std::max(1, scaled(native.width(), ratio)), std::max(1, scaled(native.height(), ratio))));
}

}  // namespace tarnovel
