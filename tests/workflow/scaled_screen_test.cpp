#include "workflow/scaled_screen.hpp"

#include "workflow/indicator_placement.hpp"

#include <gtest/gtest.h>

namespace tarnovel {
namespace {

// Two screens side by side in root pixels: a 2560x1440 one at 2x (1280x720 logical), then a
// 1920x1080 one at 1x. Qt keeps each screen's corner where X has it.
const std::vector<ScaledScreen> desktop{{QRect(0, 0, 1280, 720), 2.0}, {QRect(2560, 0, 1920, 1080), 1.0}};

TEST(ScaledScreenTest, RootFramesBecomeLogicalFramesOfTheScreenThatHoldsMostOfThem) {
    const struct {
        const char* name;
        std::vector<ScaledScreen> screens;
        QRect root;
        std::optional<QRect> logical;
    } cases[] = {
        {"unscaled stays", {{QRect(0, 0, 1920, 1080), 1.0}}, QRect(10, 20, 300, 200), QRect(10, 20, 300, 200)},
        {"scaled screen's right half", desktop, QRect(1400, 100, 1000, 600), QRect(700, 50, 500, 300)},
        {"second screen, unscaled", desktop, QRect(2600, 100, 800, 600), QRect(2600, 100, 800, 600)},
        {"mostly on the second screen", desktop, QRect(2400, 0, 1000, 500), QRect(2400, 0, 1000, 500)},
        {"fractional scale", {{QRect(0, 0, 1536, 864), 1.25}}, QRect(500, 250, 1000, 500), QRect(400, 200, 800, 400)},
        {"a screen not at the origin", {{QRect(1920, 0, 1280, 720), 1.0}, {QRect(0, 0, 960, 540), 2.0}},
         QRect(200, 100, 400, 400), QRect(100, 50, 200, 200)},
        {"on no screen", desktop, QRect(5000, 0, 100, 100), std::nullopt},
        {"no size", desktop, QRect(100, 100, 0, 50), std::nullopt},
        {"no screens", {}, QRect(100, 100, 50, 50), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(logicalFrame(c.root, c.screens), c.logical);
    }
}

// What the conversion is for: the card goes to the screen the window is on.
TEST(ScaledScreenTest, TheCardGoesToTheScreenOfTheWindow) {
    IndicatorScreens screens;
    for (const ScaledScreen& screen : desktop) screens.screens.push_back({screen.geometry, screen.geometry});
    screens.primary = screens.screens.back();
    const QRect window(1400, 100, 1000, 600);  // root pixels, on the scaled screen
    const auto anchor = logicalFrame(window, desktop);
    ASSERT_TRUE(anchor);
    EXPECT_EQ(IndicatorPlacement::visibleFrame(*anchor, screens), desktop.front().geometry);
}

}  // namespace
}  // namespace tarnovel
