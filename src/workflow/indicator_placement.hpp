#pragma once

#include "workflow/indicator_anchor.hpp"

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

namespace tarnovel {

// One screen in root coordinates: its whole area, and the part that panels and docks leave
// free (the available geometry).
struct IndicatorScreen {
    QRect frame;
    QRect available;
};

// The screens in the desktop's order, and the primary one (none when no screen is known).
struct IndicatorScreens {
    std::vector<IndicatorScreen> screens;
    std::optional<IndicatorScreen> primary;
};

// Where the indicator goes, in logical pixels of the root window (y down).
namespace IndicatorPlacement {

inline constexpr QSize panelSize{312, 90};
inline constexpr QSize cardSize{268, 46};
// The card sits centred in the panel, this far from each of its edges.
inline constexpr int cardInset = 22;
// From the bottom of the available area to the card's bottom edge.
inline constexpr int bottomOffset = 96;
// Smallest distance between the card and any edge of the available area.
inline constexpr int margin = 8;
// The report button in panel coordinates, and the larger rectangle that takes its clicks.
inline constexpr QRect reportButton{253, 31, 28, 28};
inline constexpr QRect clickable{249, 27, 36, 36};

// The available area of the screen that holds most of `rect` (ties go to the earlier screen);
// the primary screen's when `rect` lies on no screen; none without a primary screen.
std::optional<QRect> visibleFrame(const QRect& rect, const IndicatorScreens& screens);

// The card's top-left corner for `anchor` (none: the primary screen): centred horizontally,
// `bottomOffset` above the bottom, at least `margin` inside every edge, the right and top
// margins winning on an area too small for the card. (0, 0) when no screen is known.
QPoint cardOrigin(const std::optional<IndicatorAnchor>& anchor, QSize card, const IndicatorScreens& screens);

// The panel's top-left corner for a card at `cardOrigin`.
inline QPoint panelOrigin(QPoint cardOrigin) { return cardOrigin - QPoint(cardInset, cardInset); }

}  // namespace IndicatorPlacement
}  // namespace tarnovel
