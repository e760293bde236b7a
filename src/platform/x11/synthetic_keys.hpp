#pragma once

#include "platform/x11/key_combination.hpp"
#include "platform/x11/synthetic_event_ledger.hpp"

#include <chrono>
#include <functional>
#include <optional>

namespace tarnovel::platform {

class X11Connection;

enum class SyntheticKeyError { noDisplay, noXTest, noKeyForKeysym, targetChanged };
const char* describe(SyntheticKeyError error);

// Posts key combinations with XTest as if typed, to whichever window has the keyboard focus.
// Every posted event is recorded in the ledger.
class SyntheticKeys final {
public:
    // How long the user's own modifiers (still held from the shortcut) are waited for before
    // they are released for them; a chord sent over held modifiers would arrive as another
    // combination (Ctrl+Alt+Super+V instead of Ctrl+V).
    static constexpr std::chrono::milliseconds defaultModifierWait{500};
    // How long a posted key stays down. The server holds it; spinning an event loop between
    // press and release made some targets take the key twice.
    static constexpr std::chrono::milliseconds keyHold{8};

    explicit SyntheticKeys(X11Connection* connection, SyntheticEventLedger& ledger = SyntheticEventLedger::shared());

    // Presses the chord's modifiers, then its key, and releases them in reverse order. The
    // key codes come from the current layout's keysyms. Nothing is pressed when a key cannot
    // be found; once anything is pressed, all of it is released again. `stillOnTarget`, when
    // given, is asked after the wait for the user's modifiers, just before the first key goes
    // down: the keys go to whichever window has the focus then, and the wait is long enough to
    // finish an Alt+Tab. When it says no, nothing is pressed (`targetChanged`).
    std::optional<SyntheticKeyError> post(const KeyCombination& chord,
                                          std::chrono::milliseconds modifierWait = defaultModifierWait,
                                          const std::function<bool()>& stillOnTarget = {});

private:
    X11Connection* connection_;
    SyntheticEventLedger& ledger_;
};

}  // namespace tarnovel::platform
