#include "platform/a11y/active_window.hpp"

namespace tarnovel::platform {

std::optional<ActiveWindow> activeWindow(X11Connection*) { return std::nullopt; }
unsigned long activeWindowId(X11Connection*) { return 0; }

}  // namespace tarnovel::platform
