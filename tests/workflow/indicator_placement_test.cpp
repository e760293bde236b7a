/*
 * Checks where the indicator card is placed and how the panel and visible frame are derived. A
 * parameterised table feeds `cardOrigin` screen layouts, an optional primary and an optional
 * anchor rectangle. Each row checks the card's top-left corner against hand-computed numbers.
 * Separate tests check the panel's inset and report-button geometry and `visibleFrame`'s fallback
 * to the primary or nothing.
 */
#include "workflow/indicator_placement.hpp"

#include <gtest/gtest.h>

namespace tarnovel {
namespace {

using IndicatorPlacement::cardOrigin;

constexpr QSize card = IndicatorPlacement::cardSize;

// A null `available` means the whole frame is usable, so most rows pass only the frame.
IndicatorScreen screen(QRect frame, QRect available = {}) { return {frame, available.isNull() ? frame : available}; }

struct PlacementCase {
    const char* name;
    std::vector<IndicatorScreen> screens;
    // The primary is copied out of `screens`, so it is the same screen value rather than a
    // separate one.
    int primary;  // index into screens, or -1 for none
    std::optional<QRect> anchor;
    QPoint expected;
};
void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }

class PlacementTable : public testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTable, PutsTheCardWhereTheAnchorsScreenLeavesRoom) {
    const PlacementCase& c = GetParam();
    IndicatorScreens screens{c.screens, std::nullopt};
    if (c.primary >= 0) screens.primary = c.screens[c.primary];
    std::optional<IndicatorAnchor> anchor;
    // A missing anchor in the row stays a missing `IndicatorAnchor`, which takes the "no anchor"
    // path.
    if (c.anchor) anchor = IndicatorAnchor{*c.anchor};
    EXPECT_EQ(cardOrigin(anchor, card, screens), c.expected) << c.name;
}

// Three layouts: a second screen to the right with a different size, and one directly below the
// first.
const QRect left{0, 0, 1920, 1080};
const QRect right{1920, 0, 1280, 1024};
const QRect below{0, 1080, 1920, 1080};

// The expected numbers work out with a card 268 wide, margins of 8 and 142 between the bottom and
// the card's top. For example, one screen gives x = (1920 − 268) / 2 = 826 and y = 1050 − 142 =
// 908. The side-by-side anchor covers 120 px of the left screen and 480 of the right, so the right
// one wins. The split anchor has 100 rows on each, so the earlier screen wins over primary index
// 1. "narrow area off the origin" centres at 1006 but is clamped to 1000 + 280 − 268 − 8 = 1004.
INSTANTIATE_TEST_SUITE_P(
    Screens, PlacementTable,
    testing::Values(
        // Centred, 96 above the bottom of the available area (a 30-pixel panel at the bottom).
        PlacementCase{"one screen", {screen(left, {0, 0, 1920, 1050})}, 0, QRect(100, 100, 800, 600), {826, 908}},
        PlacementCase{"side by side, anchor mostly right",
                      {screen(left), screen(right)}, 0, QRect(1800, 100, 600, 400), {1920 + 506, 1024 - 142}},
        PlacementCase{"stacked, anchor below", {screen(left), screen(below)}, 0, QRect(50, 1000, 400, 500), {826, 2160 - 142}},
        PlacementCase{"anchor split equally goes to the earlier screen",
                      {screen(left), screen(below)}, 1, QRect(0, 980, 400, 200), {826, 1080 - 142}},
        PlacementCase{"anchor on no screen goes to the primary",
                      {screen(left), screen(right)}, 1, QRect(5000, 5000, 100, 100), {1920 + 506, 1024 - 142}},
        PlacementCase{"an anchor touching a screen's edge is not on it",
                      {screen(left), screen(right)}, 1, QRect(1820, 0, 100, 100), {826, 1080 - 142}},
        PlacementCase{"no anchor goes to the primary", {screen(left), screen(right)}, 1, std::nullopt, {1920 + 506, 882}},
        PlacementCase{"no screens at all", {}, -1, QRect(0, 0, 100, 100), {0, 0}},
        // Narrower than the card and both margins: the right margin wins over the left one.
        PlacementCase{"narrow area", {screen({0, 0, 200, 1080})}, 0, QRect(0, 0, 100, 100), {200 - 268 - 8, 1080 - 142}},
        PlacementCase{"narrow area off the origin", {screen({1000, 0, 280, 800})}, 0, std::nullopt, {1000 + 4, 800 - 142}},
        // Lower than the offset: the top margin wins.
        PlacementCase{"low area", {screen({0, 0, 800, 100})}, 0, std::nullopt, {266, 8}},
        PlacementCase{"a panel on the left and at the top",
                      {screen(left, {48, 32, 1872, 1048})}, 0, QRect(0, 0, 10, 10), {48 + 802, 1080 - 142}}),
    [](const testing::TestParamInfo<PlacementCase>& info) {
        // gtest accepts only letters, digits and underscores in parameter names, so spaces and
        // punctuation from the readable names become '_'.
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST(IndicatorPlacement, ThePanelSurroundsTheCardByItsInset) {
    // An inset of 22 on each side: 826 − 22 = 804, 908 − 22 = 886.
    EXPECT_EQ(IndicatorPlacement::panelOrigin({826, 908}), QPoint(804, 886));
    // The clickable rectangle is the report button grown by 4 on every side, inside the panel.
    EXPECT_EQ(IndicatorPlacement::reportButton.adjusted(-4, -4, 4, 4), IndicatorPlacement::clickable);
    EXPECT_TRUE(QRect(QPoint(0, 0), IndicatorPlacement::panelSize).contains(IndicatorPlacement::clickable));
}

TEST(IndicatorPlacement, VisibleFrameFallsBackToThePrimaryOrNothing) {
    // The primary's available area is shorter than its frame, which shows the fallback returns the
    // available area, not the frame.
    const IndicatorScreens two{{screen(left, {0, 0, 1920, 1040}), screen(right)}, screen(left, {0, 0, 1920, 1040})};
    EXPECT_EQ(IndicatorPlacement::visibleFrame(QRect(2000, 10, 50, 50), two), right);
    // An anchor on no screen gets the primary's available rectangle; with no screens and no
    // primary there is nothing to return.
    EXPECT_EQ(IndicatorPlacement::visibleFrame(QRect(-500, -500, 50, 50), two), QRect(0, 0, 1920, 1040));
    EXPECT_EQ(IndicatorPlacement::visibleFrame(QRect(0, 0, 50, 50), IndicatorScreens{}), std::nullopt);
}

}  // namespace
}  // namespace tarnovel
