#pragma once

namespace tarnovel::platform {

// GNOME's "toolkit-accessibility" setting (org.gnome.desktop.interface), which its
// applications and the accessibility bus read when they start. Both do nothing where the
// desktop does not install that schema.
bool toolkitAccessibilityEnabled();
void enableToolkitAccessibility();

}  // namespace tarnovel::platform
