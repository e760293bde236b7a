/*
 * Checks the card's spring curves: each starts at 0, ends at 1 within 0.001, and peaks within a
 * given overshoot band, sampled at 1001 points. A curve is also checked to stay at rest from the
 * end of its duration for one more second, so cutting the animation there is invisible.
 * `springPosition` is given the response and damping written in the table, so the table must
 * follow any change to the curves' parameters. "enter" (damping 0.76) must overshoot by 1–5 %.
 * "swap" (damping 1.0) may not overshoot at all, and its peak may fall at most 0.001 short of 1.
 */
#include "workflow/indicator_springs.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnovel {
namespace {

struct SpringCase {
    const char* name;
    QEasingCurve curve;
    std::chrono::milliseconds duration;
    double response, damping;
    double minOvershoot, maxOvershoot;
};

void PrintTo(const SpringCase& c, std::ostream* out) { *out << c.name; }

class Springs : public testing::TestWithParam<SpringCase> {};

TEST_P(Springs, RunFromStartToRestWithinTheirDurationAndOvershootAsDamped) {
    const SpringCase& c = GetParam();
    EXPECT_NEAR(c.curve.valueForProgress(0), 0, 1e-9);
    EXPECT_NEAR(c.curve.valueForProgress(1), 1, 0.001);
    double peak = 0;
    for (int i = 0; i <= 1000; ++i) peak = std::max(peak, c.curve.valueForProgress(i / 1000.0));
    EXPECT_GE(peak - 1, c.minOvershoot) << c.name;
    EXPECT_LE(peak - 1, c.maxOvershoot) << c.name;
    // At rest from the end of the duration on: a longer animation would look the same.
    const double end = c.duration.count() / 1000.0;
    // Time is in seconds here, stepped by 5 ms: 200 samples after the end of the duration.
    for (double t = end; t < end + 1; t += 0.005)
        EXPECT_NEAR(IndicatorSprings::springPosition(c.response, c.damping, t), 1, 0.001) << c.name << " at " << t;
}

INSTANTIATE_TEST_SUITE_P(
    Card, Springs,
    testing::Values(SpringCase{"enter", IndicatorSprings::enter(), IndicatorSprings::enterDuration(), 0.34, 0.76, 0.01, 0.05},
                    SpringCase{"swap", IndicatorSprings::swap(), IndicatorSprings::swapDuration(), 0.26, 1.0, -0.001, 1e-9}),
    [](const testing::TestParamInfo<SpringCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnovel
