#include "platform/x11/key_grab.hpp"

#include "platform/log/system_log.hpp"
#include "platform/x11/keyboard_layout.hpp"
#include "platform/x11/x11_connection.hpp"

#include <algorithm>
#include <array>

#include <X11/Xlib.h>

namespace tarnovel::platform {
namespace {

// The lower eight bits of an event's state are the modifiers; the rest are mouse buttons.
constexpr unsigned int modifierBits = 0xFF;

}  // namespace

const char* describe(GrabError error) {
    switch (error) {
        case GrabError::noDisplay: return "no X display";
        case GrabError::noKeyForKeysym: return "no key of the current layout produces the key";
        case GrabError::takenByAnotherClient: return "another application already uses the combination";
    }
    return "unknown";
}

KeyGrab::KeyGrab(X11Connection* connection, KeyCombination combination, std::function<void()> onPress)
    : connection_(connection), combination_(combination), onPress_(std::move(onPress)) {
    if (connection_ == nullptr) {
        error_ = GrabError::noDisplay;
        return;
    }
    handlerId_ = connection_->addEventHandler([this](const XEvent& event) { handle(event); });
    grab();
}

KeyGrab::~KeyGrab() {
    if (connection_ == nullptr) return;
    connection_->removeEventHandler(handlerId_);
    ungrab();
    XFlush(connection_->display());
}

void KeyGrab::grab() {
    Display* display = connection_->display();
    const auto code = KeyboardLayout::keycodeFor(display, combination_.keysym);
    const unsigned int mask = KeyboardLayout::maskFor(display, combination_.modifiers);
    const unsigned int numLock = KeyboardLayout::numLockMask(display);
    // A mapping change that leaves our key where it was (the server sends one when another
    // keyboard device starts typing, for instance) changes nothing, not even a press in
    // progress.
    if (held_ && code && *code == keycode_ && mask == mask_ && (LockMask | numLock) == lockMasks_) return;
    ungrab();
    if (!code) {
        error_ = GrabError::noKeyForKeysym;
        SystemLog::write("[Tarnovel] cannot use the shortcut %s: %s", combination_.text().c_str(), describe(*error_));
        return;
    }
    keycode_ = *code;
    mask_ = mask;
    lockMasks_ = LockMask | numLock;
    const std::array<unsigned int, 4> variants{0u, LockMask, numLock, LockMask | numLock};

    X11ErrorTrap trap(display);
    bool taken = false;
    for (size_t i = 0; i < variants.size(); ++i) {
        // Without NumLock mapped the last two variants repeat the first two.
        if (numLock == 0 && i >= 2) break;
        XGrabKey(display, keycode_, mask_ | variants[i], connection_->root(), False, GrabModeAsync, GrabModeAsync);
        const auto errors = trap.sync();
        taken = taken || std::find(errors.begin(), errors.end(), BadAccess) != errors.end();
    }
    held_ = true;
    if (taken) {
        // Half a grab (only with NumLock on, say) would be more confusing than none.
        ungrab();
        error_ = GrabError::takenByAnotherClient;
        SystemLog::write("[Tarnovel] cannot use the shortcut %s: %s", combination_.text().c_str(), describe(*error_));
        return;
    }
    error_.reset();
}

void KeyGrab::ungrab() {
    if (!held_) return;
    Display* display = connection_->display();
    const unsigned int numLock = lockMasks_ & ~static_cast<unsigned int>(LockMask);
    X11ErrorTrap trap(display);
    for (unsigned int variant : {0u, static_cast<unsigned int>(LockMask), numLock, LockMask | numLock})
        XUngrabKey(display, keycode_, mask_ | variant, connection_->root());
    trap.sync();
    held_ = false;
    down_ = false;
}

void KeyGrab::handle(const XEvent& event) {
    if (event.type == MappingNotify) {
        XMappingEvent mapping = event.xmapping;
        XRefreshKeyboardMapping(&mapping);
        if (mapping.request == MappingKeyboard || mapping.request == MappingModifier) {
            grab();
            emit regrabbed();
        }
        return;
    }
    if (!held_ || (event.type != KeyPress && event.type != KeyRelease)) return;
    const XKeyEvent& key = event.xkey;
    if (key.keycode != keycode_) return;
    if (event.type == KeyPress) {
        if ((key.state & modifierBits & ~lockMasks_) == mask_) down_ = true;
        return;
    }
    if (!down_) return;
    down_ = false;
    // Run the handler from the event loop, not from inside our event dispatch: it may post
    // keys and wait on this same connection.
    QMetaObject::invokeMethod(this, [this] { if (onPress_) onPress_(); }, Qt::QueuedConnection);
}

}  // namespace tarnovel::platform
