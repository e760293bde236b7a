#pragma once

#include <QRect>

namespace tarnovel {

// Where the selection was: the frame of the window that held it, in the desktop's screen
// coordinates (X11 root coordinates: origin at the top-left corner, y growing downwards,
// the same coordinates as QScreen::geometry). Only used to choose the indicator's screen.
struct IndicatorAnchor {
    QRect frame;

    friend bool operator==(const IndicatorAnchor& a, const IndicatorAnchor& b) { return a.frame == b.frame; }
};

}  // namespace tarnovel
