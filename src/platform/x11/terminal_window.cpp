#include "platform/x11/terminal_window.hpp"

namespace tarnovel::platform {

bool isTerminalClass(std::string_view, std::string_view) { return false; }
bool isTerminalWindow(X11Connection*, unsigned long) { return false; }

}  // namespace tarnovel::platform
