#pragma once

#include <QRect>

namespace tarnovel {

// Where the selection was: the frame of the window that held it, in the units of
// QScreen::geometry (Qt's logical pixels: origin at the top-left corner, y growing downwards;
// on a scaled screen not the X root's pixels). Only used to choose the indicator's screen.
struct IndicatorAnchor {
    QRect frame;

    friend bool operator==(const IndicatorAnchor& a, const IndicatorAnchor& b) { return a.frame == b.frame; }
};

}  // namespace tarnovel
