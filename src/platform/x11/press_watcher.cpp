#include "platform/x11/press_watcher.hpp"

#include "platform/x11/x11_connection.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace tarnovel::platform {

PressWatcher::PressWatcher(std::function<void(const Press&)> onPress)
    : connection_(X11Connection::open()), onPress_(std::move(onPress)) {
    if (!connection_) return;
    Display* display = connection_->display();
    int event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode_, &event, &error)) return;
    // Raw events reach every client that selects them on the root window, whoever grabs the
    // keyboard, from version 2.1 on.
    int major = 2, minor = 1;
    if (XIQueryVersion(display, &major, &minor) != Success || (major == 2 && minor < 1)) return;

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    X11ErrorTrap trap(display);
    XISelectEvents(display, connection_->root(), &mask, 1);
    if (!trap.sync().empty()) return;
    connection_->addEventHandler([this](const XEvent& event) { handle(event); });
    watching_ = true;
}

PressWatcher::~PressWatcher() = default;

void PressWatcher::handle(const XEvent& event) {
    if (event.type != GenericEvent || event.xcookie.extension != opcode_) return;
    XGenericEventCookie cookie = event.xcookie;
    if (!XGetEventData(connection_->display(), &cookie)) return;
    Press press;
    bool wanted = false;
    if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawButtonPress) {
        const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
        press.kind = cookie.evtype == XI_RawKeyPress ? Press::Kind::key : Press::Kind::button;
        press.detail = static_cast<unsigned int>(raw->detail);
        // Auto-repeat of a held key is no new press.
        wanted = (raw->flags & XIKeyRepeat) == 0;
    }
    XFreeEventData(connection_->display(), &cookie);
    if (!wanted) return;
    QMetaObject::invokeMethod(this, [this, press] { if (onPress_) onPress_(press); }, Qt::QueuedConnection);
}

}  // namespace tarnovel::platform
