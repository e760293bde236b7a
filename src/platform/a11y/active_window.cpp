/*
 * Reads the active window from the root window's _NET_ACTIVE_WINDOW property and adds its
 * _NET_WM_PID, its frame in root coordinates and whether it is a terminal. X requests run under an
 * X11ErrorTrap, since the window may vanish between calls.
 */
#include "platform/a11y/active_window.hpp"

#include "platform/x11/terminal_window.hpp"
#include "platform/x11/x11_connection.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tarnovel::platform {
namespace {

// The first 32-bit item of a property of `window`, when it has one of `type`.
std::optional<unsigned long> cardinalProperty(Display* display, Window window, const char* name, Atom type) {
    const Atom property = XInternAtom(display, name, False);
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* bytes = nullptr;
    // Asks for exactly one 32-bit item of the given type; another type, format or length gives
    // none.
    const int status = XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &format,
                                          &count, &remaining, &bytes);
    std::optional<unsigned long> value;
    // Xlib hands 32-bit items over as longs.
    if (status == Success && actualType == type && format == 32 && count == 1 && bytes != nullptr)
        value = *reinterpret_cast<unsigned long*>(bytes);
    // The buffer is freed on every path that received one, rejected ones included.
    if (bytes != nullptr) XFree(bytes);
    return value;
}

std::optional<QRect> windowFrame(Display* display, Window window) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
    int x = 0, y = 0;
    Window child = None;
    // Translating the window's origin to the root gives its place on screen. For example, offset
    // 10,20 inside a parent at 100,50 yields 110,70.
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) return std::nullopt;
    if (attributes.width <= 0 || attributes.height <= 0) return std::nullopt;
    return QRect(x, y, attributes.width, attributes.height);
}

}  // namespace

unsigned long activeWindowId(X11Connection* connection) {
    if (connection == nullptr) return 0;
    Display* display = connection->display();
    X11ErrorTrap trap(display);
    const auto window = cardinalProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    trap.sync();
    return window.value_or(0);
}

std::optional<ActiveWindow> activeWindow(X11Connection* connection) {
    const unsigned long id = activeWindowId(connection);
    // 0 covers no connection, no property, and a failed read.
    if (id == 0) return std::nullopt;
    Display* display = connection->display();
    ActiveWindow result;
    result.window = id;
    {
        // The window may close at any moment: its errors are caught, not fatal.
        X11ErrorTrap trap(display);
        // A pid of 0 is treated as unset.
        if (const auto pid = cardinalProperty(display, id, "_NET_WM_PID", XA_CARDINAL); pid && *pid > 0)
            result.pid = static_cast<pid_t>(*pid);
        result.frame = windowFrame(display, id);
        // Any X error in this block discards the frame, which may be half read; the pid is kept.
        if (!trap.sync().empty()) result.frame.reset();
    }
    result.terminal = isTerminalWindow(connection, id);
    return result;
}

}  // namespace tarnovel::platform
