#include "platform/a11y/accessibility_trust.hpp"

namespace tarnovel::platform {

const char* describe(TrustObstacle obstacle) {
    switch (obstacle) {
        case TrustObstacle::wayland: return "the session is Wayland";
        case TrustObstacle::noDisplay: return "no X display";
        case TrustObstacle::noXTest: return "the X server has no XTest extension";
        case TrustObstacle::noBus: return "no accessibility bus answers";
        case TrustObstacle::busDisabled: return "the accessibility bus is switched off";
    }
    return "unknown";
}

std::optional<TrustObstacle> trustObstacle(const TrustFacts& facts) {
    if (facts.sessionType == "wayland" || facts.waylandDisplay) return TrustObstacle::wayland;
    if (!facts.display) return TrustObstacle::noDisplay;
    if (!facts.xtest) return TrustObstacle::noXTest;
    if (!facts.busEnabled) return TrustObstacle::noBus;
    if (!*facts.busEnabled) return TrustObstacle::busDisabled;
    return std::nullopt;
}

TrustFacts AccessibilityTrust::facts() { return {}; }
bool AccessibilityTrust::isTrusted() { return !trustObstacle(facts()); }
bool AccessibilityTrust::prompt() { return isTrusted(); }

}  // namespace tarnovel::platform
