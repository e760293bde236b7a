/*
 * Grabs Escape on the root window through the shared X connection and turns its presses into
 * queued callbacks. The constructor registers handle() with the connection before calling grab(),
 * so a later mapping change re-runs grab(). The destructor removes the handler, releases the grabs
 * and flushes, so the release reaches the server at once. Unlike KeyGrab, the callback is queued
 * on the press itself, and down_ only stops auto-repeat from counting until the release.
 */
#include "platform/x11/escape_grab.hpp"

#include "platform/x11/keyboard_layout.hpp"
#include "platform/x11/x11_connection.hpp"

#include <algorithm>
#include <array>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tarnovel::platform {

EscapeGrab::EscapeGrab(X11Connection* connection, std::function<void()> onPress)
    : connection_(connection), onPress_(std::move(onPress)) {
    if (connection_ == nullptr) return;
    handlerId_ = connection_->addEventHandler([this](const XEvent& event) { handle(event); });
    grab();
}

EscapeGrab::~EscapeGrab() {
    if (connection_ == nullptr) return;
    connection_->removeEventHandler(handlerId_);
    ungrab();
    XFlush(connection_->display());
}

void EscapeGrab::grab() {
    Display* display = connection_->display();
    // This runs before keycode_ and numLock_ are replaced, so the ungrab matches the key and lock
    // masks that were actually grabbed.
    ungrab();
    const auto code = KeyboardLayout::keycodeFor(display, XK_Escape, false);
    // If no key of the layout produces Escape, held_ stays false; no US-position fallback is asked
    // for here.
    if (!code) return;
    keycode_ = *code;
    numLock_ = KeyboardLayout::numLockMask(display);
    const std::array<unsigned int, 4> variants{0u, LockMask, numLock_, LockMask | numLock_};

    X11ErrorTrap trap(display);
    bool taken = false;
    for (size_t i = 0; i < variants.size(); ++i) {
        if (numLock_ == 0 && i >= 2) break;  // the last two would repeat the first two
        XGrabKey(display, keycode_, variants[i], connection_->root(), False, GrabModeAsync, GrabModeAsync);
        const auto errors = trap.sync();
        // BadAccess on any variant means another client already holds Escape in that lock state.
        taken = taken || std::find(errors.begin(), errors.end(), BadAccess) != errors.end();
    }
    held_ = true;
    // Held only in some lock states, Escape would cancel or not depending on Caps Lock.
    if (taken) ungrab();
}

void EscapeGrab::ungrab() {
    if (!held_) return;
    Display* display = connection_->display();
    X11ErrorTrap trap(display);
    for (unsigned int variant : {0u, static_cast<unsigned int>(LockMask), numLock_, LockMask | numLock_})
        XUngrabKey(display, keycode_, variant, connection_->root());
    trap.sync();
    held_ = false;
    down_ = false;
}

void EscapeGrab::handle(const XEvent& event) {
    if (event.type == MappingNotify) {
        XMappingEvent mapping = event.xmapping;
        XRefreshKeyboardMapping(&mapping);
        // Only a grab that is held is taken anew; grab() first releases the old key code itself.
        if ((mapping.request == MappingKeyboard || mapping.request == MappingModifier) && held_) grab();
        return;
    }
    if (!held_ || (event.type != KeyPress && event.type != KeyRelease)) return;
    if (event.xkey.keycode != keycode_) return;
    if (event.type == KeyRelease) {
        down_ = false;
        return;
    }
    if (down_) return;  // auto-repeat
    down_ = true;
    // From the event loop, not from inside the connection's event dispatch.
    QMetaObject::invokeMethod(this, [this] { if (onPress_) onPress_(); }, Qt::QueuedConnection);
}

}  // namespace tarnovel::platform
