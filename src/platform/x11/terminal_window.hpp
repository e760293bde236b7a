#pragma once

#include <string_view>

namespace tarnovel::platform {

class X11Connection;

// Whether a window class (either part of WM_CLASS: the instance or the class name) is that
// of a terminal emulator: xterm, gnome-terminal, konsole, xfce4-terminal, alacritty, kitty,
// urxvt. Terminals take Ctrl+C as an interrupt and do not paste on Ctrl+V.
bool isTerminalClass(std::string_view instanceName, std::string_view className);

// Whether `window`'s WM_CLASS names a terminal emulator; false when it has none or the
// window is gone.
bool isTerminalWindow(X11Connection* connection, unsigned long window);

}  // namespace tarnovel::platform
