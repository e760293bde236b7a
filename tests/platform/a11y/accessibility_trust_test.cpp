/*
 * A table test for trustObstacle, which maps facts about the desktop session either to the first
 * reason input cannot be driven or to no reason at all. Each case starts from a fully working X11
 * set of facts and changes one or two of them.
 */
#include "platform/a11y/accessibility_trust.hpp"

#include <gtest/gtest.h>

namespace tarnovel::platform {
namespace {

TEST(AccessibilityTrust, TheFirstObstacleDecides) {
    // busEnabled is optional: false is a bus that answered and is switched off, while an empty
    // value is a bus that gave no answer.
    const TrustFacts ready{.sessionType = "x11", .waylandDisplay = false, .display = true, .xtest = true, .busEnabled = true};
    struct Case {
        const char* name;
        TrustFacts facts;
        std::optional<TrustObstacle> expected;
    };
    // Copies ready and applies one change, so each case differs from the working baseline only
    // where it says.
    auto with = [&](auto change) {
        TrustFacts facts = ready;
        change(facts);
        return facts;
    };
    // Together the cases fix the order of the checks: a Wayland session or display comes first,
    // then the X server, then XTest, then the bus. An empty session type is not an obstacle.
    const Case cases[] = {
        {"an X11 session with XTest and the bus on", ready, std::nullopt},
        {"no session type said", with([](TrustFacts& f) { f.sessionType.clear(); }), std::nullopt},
        {"a Wayland session (XWayland answers)", with([](TrustFacts& f) { f.sessionType = "wayland"; }), TrustObstacle::wayland},
        {"a Wayland display beside X11", with([](TrustFacts& f) { f.waylandDisplay = true; }), TrustObstacle::wayland},
        {"no X server", with([](TrustFacts& f) { f.display = false; f.xtest = false; }), TrustObstacle::noDisplay},
        {"no XTest", with([](TrustFacts& f) { f.xtest = false; }), TrustObstacle::noXTest},
        {"the bus switched off", with([](TrustFacts& f) { f.busEnabled = false; }), TrustObstacle::busDisabled},
        {"no bus answers", with([](TrustFacts& f) { f.busEnabled.reset(); }), TrustObstacle::noBus},
        {"without XTest and with the bus off", with([](TrustFacts& f) { f.xtest = false; f.busEnabled = false; }), TrustObstacle::noXTest},
    };
    for (const Case& c : cases) EXPECT_EQ(trustObstacle(c.facts), c.expected) << c.name;
}

}  // namespace
}  // namespace tarnovel::platform
