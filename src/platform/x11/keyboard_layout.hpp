#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct _XDisplay;

namespace tarnovel::platform {

// What the X server's current keyboard mapping says about keys and modifiers. Every call
// asks the server again, so a layout switched by the user is always seen.
namespace KeyboardLayout {

// Key codes are X key codes (8 to 255).

// The key that produces `keysym`: first in the active layout group (so "V" on a Dvorak
// layout is where Dvorak has it), then in any other group, and for a layout without Latin
// letters (a Cyrillic-only one), when `usPosition` is set, the key that carries it on a US
// keyboard, where a user of such a layout presses a Latin shortcut. None otherwise.
std::optional<unsigned char> keycodeFor(_XDisplay* display, std::uint32_t keysym, bool usPosition = true);

// A key code that no keysym is mapped to (for a temporary binding), or none.
std::optional<unsigned char> unusedKeycode(_XDisplay* display);

// The modifier mask (Mod1Mask ...) to which the key producing `keysym` is mapped, or 0.
unsigned int modifierMaskOf(_XDisplay* display, std::uint32_t keysym);

// The masks of the KeyModifier flags `modifiers` in the current mapping (Alt and Super are
// looked up; their usual masks when the mapping does not say).
unsigned int maskFor(_XDisplay* display, std::uint8_t modifiers);

// NumLock's mask, looked up in the modifier mapping (0 when NumLock is not mapped).
unsigned int numLockMask(_XDisplay* display);

// Every key code mapped to a modifier other than the locks (Shift, Control, Alt, Super ...).
std::vector<unsigned char> modifierKeycodes(_XDisplay* display);

// The subset of `keycodes` that the server reports as held down now.
std::vector<unsigned char> heldKeys(_XDisplay* display, const std::vector<unsigned char>& keycodes);

}  // namespace KeyboardLayout
}  // namespace tarnovel::platform
