#pragma once

struct _XDisplay;

namespace tarnovel::platform {

// Whether a compositing manager runs on `screen` (it owns the _NET_WM_CM_S<screen>
// selection). Without one, translucent windows show black where they should be clear.
bool compositorRunning(_XDisplay* display, int screen);

}  // namespace tarnovel::platform
