#pragma once

// Whether the X server went away under the running application. Both of the ways the
// process learns of it end in exit(): Qt's connection checks itself before it reads events
// and exits, and Xlib's fatal I/O error handler (Qt's, on every Xlib connection of the
// process, ours included) exits as well. So the application asks at exit whether the display
// is gone, and then ends its session cleanly instead of leaving it marked as a crash.
namespace tarnovel::DisplayLoss {

// Puts a handler in front of the process's Xlib I/O error handler that notes the loss and
// then calls the one set before (which ends the process). Call once the QApplication exists:
// Qt sets its own handler while it connects.
void watch();

// True once an Xlib connection reported a fatal I/O error or Qt's own connection to the X
// server is broken.
bool happened();

}  // namespace tarnovel::DisplayLoss
