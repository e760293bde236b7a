#pragma once

#include <optional>
#include <string>

namespace tarnovel::platform {

// What stands between Tarnovel and reading other applications' selections.
enum class TrustObstacle {
    wayland,      // a Wayland session: keys and selections of native windows are out of reach
    noDisplay,    // no X server answers
    noXTest,      // the X server cannot take synthetic keys
    noBus,        // no accessibility bus answers on the session bus
    busDisabled,  // the accessibility bus runs but is switched off
};
const char* describe(TrustObstacle obstacle);

// The facts the trust check is decided from; gathered by `AccessibilityTrust::facts`.
struct TrustFacts {
    std::string sessionType;     // $XDG_SESSION_TYPE, may be empty
    bool waylandDisplay = false;  // $WAYLAND_DISPLAY is set
    bool display = false;         // an X server answers
    bool xtest = false;           // it has the XTest extension
    std::optional<bool> busEnabled;  // org.a11y.Status.IsEnabled; none when nobody answers
};

// The first obstacle in `facts`, or none when nothing stands in the way.
std::optional<TrustObstacle> trustObstacle(const TrustFacts& facts);

// Whether this process may read the selection of other applications and send them keys:
// the display is X11 with XTest, and the desktop's accessibility bus is switched on.
// Main thread; cheap enough to poll every second (one short D-Bus call).
class AccessibilityTrust final {
public:
    AccessibilityTrust() = delete;

    // The check; when it is false the log says why (once per change of reason).
    static bool isTrusted();
    // Switches the accessibility bus on (and the desktop's "toolkit-accessibility" setting
    // where the desktop has it), then returns the check as it stands after that. Applications
    // started before may have to be restarted before they expose their text.
    static bool prompt();

    static TrustFacts facts();
};

}  // namespace tarnovel::platform
