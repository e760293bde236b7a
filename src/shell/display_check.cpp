/*
 * Decides whether the process can reach an X display from DISPLAY, WAYLAND_DISPLAY and
 * XDG_SESSION_TYPE. The argument-free check fills a Session from the environment and probes the
 * display by opening and closing it with Xlib; the other form takes any probe.
 */
#include "shell/display_check.hpp"

#include <X11/Xlib.h>

#include <cstdlib>

namespace tarnovel::DisplayCheck {

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    // An unset and an empty variable read the same.
    return value != nullptr ? value : "";
}

}  // namespace

Session Session::fromEnvironment() {
    return {variable("DISPLAY"), variable("WAYLAND_DISPLAY"), variable("XDG_SESSION_TYPE")};
}

Result check(const Session& session, const std::function<bool(const std::string&)>& canOpen) {
    // Either variable alone marks the session as Wayland.
    const bool wayland = !session.waylandDisplay.empty() || session.sessionType == "wayland";
    // Without DISPLAY nothing is probed.
    if (session.display.empty()) {
        if (wayland)
            return {false,
                    "Tarnovel needs an X11 session: this Wayland session offers no X display (XWayland), "
                    "which the shortcut and the paste need.",
                    {}};
        return {false, "Tarnovel needs an X11 session: no X display is set (DISPLAY is empty).", {}};
    }
    if (!canOpen(session.display))
        return {false, "Tarnovel needs an X11 session: the X display " + session.display + " cannot be opened.", {}};
    // Still usable; the limit comes back only as a warning.
    if (wayland)
        return {true, {},
                "under Wayland the shortcut and the paste reach only windows of X11 applications (XWayland)"};
    return {true, {}, {}};
}

Result check() {
    return check(Session::fromEnvironment(), [](const std::string& name) {
        Display* display = XOpenDisplay(name.c_str());
        if (display == nullptr) return false;
        // Closed at once: only whether it opens matters.
        XCloseDisplay(display);
        return true;
    });
}

}  // namespace tarnovel::DisplayCheck
