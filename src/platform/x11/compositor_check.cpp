/*
 * Asks the X server whether any client owns the compositing-manager selection for this screen,
 * such as _NET_WM_CM_S0 for screen 0; false without a display.
 */
#include "platform/x11/compositor_check.hpp"

#include <string>

#include <X11/Xlib.h>

namespace tarnovel::platform {

bool compositorRunning(_XDisplay* display, int screen) {
    if (display == nullptr) return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    const Atom selection = XInternAtom(display, name.c_str(), False);
    return XGetSelectionOwner(display, selection) != None;
}

}  // namespace tarnovel::platform
