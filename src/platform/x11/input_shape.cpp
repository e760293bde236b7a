/*
 * Sets a window's input region through the X Shape extension, replacing it with the given
 * rectangles; no state is kept between calls.
 */
#include "platform/x11/input_shape.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace tarnovel::platform {

bool setInputShape(_XDisplay* display, unsigned long window, const std::vector<ShapeRect>& rects) {
    int event = 0, error = 0;
    if (display == nullptr || !XShapeQueryExtension(display, &event, &error)) return false;
    std::vector<XRectangle> xrects;
    xrects.reserve(rects.size());
    for (const ShapeRect& r : rects) {
        // XRectangle has 16-bit fields, so each value is narrowed to short or unsigned short.
        xrects.push_back({static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                          static_cast<unsigned short>(r.height)});
    }
    // ShapeSet replaces the whole input shape at offset 0,0; an empty list gives an empty region.
    XShapeCombineRectangles(display, window, ShapeInput, 0, 0, xrects.data(), static_cast<int>(xrects.size()), ShapeSet,
                            Unsorted);
    XFlush(display);
    return true;
}

}  // namespace tarnovel::platform
