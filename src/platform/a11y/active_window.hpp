#pragma once

#include "platform/a11y/accessibility.hpp"

#include <optional>

namespace tarnovel::platform {

class X11Connection;

// The active window as the window manager reports it (_NET_ACTIVE_WINDOW), with its process,
// whether it is a terminal and its frame; none without a connection or an active window.
std::optional<ActiveWindow> activeWindow(X11Connection* connection);

// Only the id of the active window; 0 when there is none.
unsigned long activeWindowId(X11Connection* connection);

}  // namespace tarnovel::platform
