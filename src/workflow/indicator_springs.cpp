/*
 * Turns two damped springs into Qt easing curves and durations. Each spring's settling time is
 * found once by stepping its decay envelope. The curve maps an animation's progress from 0 to 1
 * onto that span of the spring's motion, so the animation ends when the spring is within 0.001 of
 * its target.
 */
#include "workflow/indicator_springs.hpp"

#include <cmath>
#include <numbers>

namespace tarnovel::IndicatorSprings {

namespace {

constexpr double enterResponse = 0.34;
constexpr double enterDamping = 0.76;
constexpr double swapResponse = 0.26;
constexpr double swapDamping = 1.0;

// The first time after which the spring stays within `tolerance` of its target: the envelope
// of its deviation bounds it from above, so the first time the envelope falls below it.
double settlingSeconds(double response, double damping, double tolerance = 0.001) {
    double t = 0;
    const double omega = 2 * std::numbers::pi / response;
    // Steps of 1 ms up to 5 s; a spring still outside the tolerance by then gets a settling time
    // of about 5 s.
    for (; t < 5; t += 0.001) {
        // Worked: enter has omega = 2π/0.34 ≈ 18.48 and decay 0.76 × 18.48 ≈ 14.05, so exp(-14.05
        // t)/0.65 falls below 0.001 near t ≈ 0.52 s; swap, critically damped with omega ≈ 24.17,
        // settles near 0.38 s.
        const double envelope = damping < 1 ? std::exp(-damping * omega * t) / std::sqrt(1 - damping * damping)
                                            : std::exp(-omega * t) * (1 + omega * t);
        if (envelope < tolerance) break;
    }
    return t;
}

const double enterSeconds = settlingSeconds(enterResponse, enterDamping);
const double swapSeconds = settlingSeconds(swapResponse, swapDamping);

// QEasingCurve takes a plain function pointer, so the settling times sit in namespace constants
// rather than in captures; at progress 1 the value is within the tolerance of 1, not exactly 1.
qreal enterCurve(qreal progress) { return springPosition(enterResponse, enterDamping, progress * enterSeconds); }
qreal swapCurve(qreal progress) { return springPosition(swapResponse, swapDamping, progress * swapSeconds); }

std::chrono::milliseconds toMilliseconds(double seconds) {
    // Rounded up so the duration never cuts off the last fraction of a millisecond.
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

}  // namespace

double springPosition(double response, double dampingFraction, double seconds) {
    const double omega = 2 * std::numbers::pi / response;
    // Damping fractions of 1 and above all use the critically damped formula; both branches return
    // 0 at 0 s.
    if (dampingFraction >= 1) return 1 - std::exp(-omega * seconds) * (1 + omega * seconds);
    const double decay = dampingFraction * omega;
    const double damped = omega * std::sqrt(1 - dampingFraction * dampingFraction);
    return 1 - std::exp(-decay * seconds) * (std::cos(damped * seconds) + decay / damped * std::sin(damped * seconds));
}

QEasingCurve enter() {
    QEasingCurve curve;
    curve.setCustomType(&enterCurve);
    return curve;
}

std::chrono::milliseconds enterDuration() { return toMilliseconds(enterSeconds); }

QEasingCurve swap() {
    QEasingCurve curve;
    curve.setCustomType(&swapCurve);
    return curve;
}

std::chrono::milliseconds swapDuration() { return toMilliseconds(swapSeconds); }

}  // namespace tarnovel::IndicatorSprings
