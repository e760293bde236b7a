#pragma once

#include <vector>

struct _XDisplay;

namespace tarnovel::platform {

// A rectangle in window coordinates, in device pixels.
struct ShapeRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Limits where `window` takes mouse input to `rects`; everywhere else clicks fall through to
// the windows below. No rectangles: the whole window lets clicks through. False without the
// Shape extension.
bool setInputShape(_XDisplay* display, unsigned long window, const std::vector<ShapeRect>& rects);

}  // namespace tarnovel::platform
