#pragma once

#include <QRect>

#include <optional>
#include <vector>

namespace tarnovel {

// One screen as Qt describes it: its geometry in logical pixels (QScreen::geometry) and how
// many device pixels make one of them (QScreen::devicePixelRatio). Qt keeps a screen's
// top-left corner where the X server has it and divides only the distances within it, so
// on a scaled desktop root pixels and logical pixels part ways.
struct ScaledScreen {
    QRect geometry;
    double devicePixelRatio = 1.0;
};

// The screen's area in X root pixels.
QRect nativeGeometry(const ScaledScreen& screen);

// `native` (in X root pixels, as the X server and the accessibility bus give window frames)
// in the logical pixels of the screen that holds most of it; none when it lies on no screen.
std::optional<QRect> logicalFrame(const QRect& native, const std::vector<ScaledScreen>& screens);

}  // namespace tarnovel
