/*
 * Notes the loss of the X server: watch puts noteLoss in front of the previous Xlib I/O error
 * handler to set an atomic flag, and happened reads that flag or asks xcb whether Qt's connection
 * has an error.
 */
#include "shell/display_loss.hpp"

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <atomic>

namespace tarnovel::DisplayLoss {
namespace {

std::atomic<bool> gLost{false};
XIOErrorHandler gPrevious = nullptr;
// Makes a second watch do nothing, so noteLoss never becomes its own previous handler.
bool gWatching = false;

int noteLoss(Display* display) {
    gLost = true;
    // Qt's handler (or Xlib's default) prints the reason and exits.
    return gPrevious != nullptr ? gPrevious(display) : 0;
}

bool qtConnectionBroken() {
    const auto* app = qGuiApp;
    // No application, or a platform other than X11, counts as not broken.
    if (app == nullptr) return false;
    const auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) return false;
    xcb_connection_t* connection = x11->connection();
    return connection != nullptr && xcb_connection_has_error(connection) != 0;
}

}  // namespace

void watch() {
    if (gWatching) return;
    gWatching = true;
    gPrevious = XSetIOErrorHandler(&noteLoss);
}

bool happened() { return gLost || qtConnectionBroken(); }

}  // namespace tarnovel::DisplayLoss
