#include "workflow/indicator_placement.hpp"

namespace tarnovel::IndicatorPlacement {

namespace {

// Area of the overlap; QRect's own intersection uses inclusive right and bottom edges, which
// would make rectangles that only touch overlap by one pixel.
long long overlapArea(const QRect& a, const QRect& b) {
    const long long left = std::max(a.x(), b.x());
    const long long top = std::max(a.y(), b.y());
    const long long right = std::min<long long>(a.x() + a.width(), b.x() + b.width());
    const long long bottom = std::min<long long>(a.y() + a.height(), b.y() + b.height());
    if (right <= left || bottom <= top) return 0;
    return (right - left) * (bottom - top);
}

}  // namespace

std::optional<QRect> visibleFrame(const QRect& rect, const IndicatorScreens& screens) {
    const IndicatorScreen* best = nullptr;
    long long bestArea = 0;
    for (const IndicatorScreen& screen : screens.screens) {
        const long long area = overlapArea(screen.frame, rect);
        if (best == nullptr || area > bestArea) {
            best = &screen;
            bestArea = area;
        }
    }
    if (best != nullptr && bestArea > 0) return best->available;
    if (screens.primary) return screens.primary->available;
    return std::nullopt;
}

QPoint cardOrigin(const std::optional<IndicatorAnchor>& anchor, QSize card, const IndicatorScreens& screens) {
    std::optional<QRect> frame;
    if (anchor) frame = visibleFrame(anchor->frame, screens);
    if (!frame && screens.primary) frame = screens.primary->available;
    if (!frame) return {0, 0};

    const int left = frame->x();
    const int right = frame->x() + frame->width();
    const int top = frame->y();
    const int bottom = frame->y() + frame->height();

    // Horizontally centred; the right margin is applied last, so it wins on a narrow area.
    int x = left + (frame->width() - card.width()) / 2;
    if (x <= left + margin) x = left + margin;
    if (right - card.width() - margin < x) x = right - card.width() - margin;

    // The card's bottom edge `bottomOffset` above the area's bottom; the top margin wins.
    int cardBottom = bottom - bottomOffset;
    if (bottom - cardBottom <= margin) cardBottom = bottom - margin;
    int y = cardBottom - card.height();
    if (y < top + margin) y = top + margin;
    return {x, y};
}

}  // namespace tarnovel::IndicatorPlacement
