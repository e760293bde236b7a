/*
 * Opens a separate connection to the default X display and grabs or releases key combinations on
 * the root window, standing in for another application. grab runs XGrabKey under an error trap and
 * syncs, so a BadAccess from the server shows someone else holds the combination. isFree probes by
 * grabbing and, when that succeeds, releasing again at once.
 */
#include "other_x_client.hpp"

#include "platform/x11/x11_connection.hpp"

#include <X11/Xlib.h>

#include <algorithm>

namespace tarnovel::testing {
namespace {

// The masks of the bench's keyboard map: Alt on Mod1, Super on Mod4.
unsigned int maskOf(const platform::KeyCombination& c) {
    using platform::KeyModifier;
    // Modifiers not listed here add no bit, so a combination with none grabs the bare key.
    unsigned int m = 0;
    if (c.has(KeyModifier::control)) m |= ControlMask;
    if (c.has(KeyModifier::alt)) m |= Mod1Mask;
    if (c.has(KeyModifier::shift)) m |= ShiftMask;
    if (c.has(KeyModifier::super)) m |= Mod4Mask;
    return m;
}

}  // namespace

OtherXClient::OtherXClient() : display_(XOpenDisplay(nullptr)) {}

OtherXClient::~OtherXClient() {
    if (display_) XCloseDisplay(display_);
}

bool OtherXClient::grab(const platform::KeyCombination& combination) {
    const KeyCode code = XKeysymToKeycode(display_, combination.keysym);
    platform::X11ErrorTrap trap(display_);
    XGrabKey(display_, code, maskOf(combination), DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
    const auto errors = trap.sync();
    // Only BadAccess counts as taken; any other trapped error still reports the grab as made.
    return std::find(errors.begin(), errors.end(), BadAccess) == errors.end();
}

void OtherXClient::ungrab(const platform::KeyCombination& combination) {
    XUngrabKey(display_, XKeysymToKeycode(display_, combination.keysym), maskOf(combination), DefaultRootWindow(display_));
    // The sync makes the server process the release before the caller probes the same combination
    // again.
    XSync(display_, False);
}

bool OtherXClient::isFree(const platform::KeyCombination& combination) {
    if (!grab(combination)) return false;
    ungrab(combination);
    return true;
}

}  // namespace tarnovel::testing
