#include "platform/x11/terminal_window.hpp"

#include "platform/x11/x11_connection.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace tarnovel::platform {
namespace {

// WM_CLASS names of terminal emulators, lower-cased: either part of the property may carry
// the name (gnome-terminal's instance is "gnome-terminal-server", urxvt's class "URxvt").
constexpr std::array<std::string_view, 11> terminalNames{
    "xterm", "uxterm", "gnome-terminal", "gnome-terminal-server", "konsole", "xfce4-terminal",
    "alacritty", "kitty", "urxvt", "rxvt", "rxvt-unicode",
};

std::string lowered(std::string_view name) {
    std::string result(name);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

bool isTerminalName(std::string_view name) {
    const std::string lower = lowered(name);
    return std::find(terminalNames.begin(), terminalNames.end(), lower) != terminalNames.end();
}

}  // namespace

bool isTerminalClass(std::string_view instanceName, std::string_view className) {
    return isTerminalName(instanceName) || isTerminalName(className);
}

bool isTerminalWindow(X11Connection* connection, unsigned long window) {
    if (connection == nullptr || window == 0) return false;
    X11ErrorTrap trap(connection->display());  // the window may be gone by now
    XClassHint hint{nullptr, nullptr};
    const bool found = XGetClassHint(connection->display(), window, &hint) != 0;
    trap.sync();
    if (!found) return false;
    const bool terminal = isTerminalClass(hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : "");
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return terminal;
}

}  // namespace tarnovel::platform
