#pragma once

#include <QEasingCurve>

#include <chrono>

namespace tarnovel {

// The card's two motions as Qt easing curves: damped springs run over their settling time
// (until they stay within 0.1 % of the target).
namespace IndicatorSprings {

// Entry and exit: response 0.34 s, damping fraction 0.76 (a slight overshoot).
QEasingCurve enter();
std::chrono::milliseconds enterDuration();

// Content changes: response 0.26 s, critically damped.
QEasingCurve swap();
std::chrono::milliseconds swapDuration();

// The spring's position at `seconds` after a unit step from 0 towards 1.
double springPosition(double response, double dampingFraction, double seconds);

}  // namespace IndicatorSprings
}  // namespace tarnovel
