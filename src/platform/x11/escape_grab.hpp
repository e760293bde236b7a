#pragma once

#include <QObject>

#include <functional>

union _XEvent;

namespace tarnovel::platform {

class X11Connection;

// Holds the Escape key on the root window while it lives (with every combination of Caps
// Lock and NumLock, and anew after a keyboard mapping change), so that neither its press nor
// its release reaches any other application. `onPress` runs once per press, from the event
// loop, when the key goes down; a key held long enough to repeat is one press.
class EscapeGrab final : public QObject {
    Q_OBJECT

public:
    EscapeGrab(X11Connection* connection, std::function<void()> onPress);
    ~EscapeGrab() override;
    EscapeGrab(const EscapeGrab&) = delete;
    EscapeGrab& operator=(const EscapeGrab&) = delete;

    // False when the key could not be held: no display, or another client holds it.
    bool held() const { return held_; }

private:
    void grab();
    void ungrab();
    void handle(const _XEvent& event);

    X11Connection* connection_;
    std::function<void()> onPress_;
    int handlerId_ = 0;
    unsigned char keycode_ = 0;
    unsigned int numLock_ = 0;
    bool held_ = false;
    bool down_ = false;
};

}  // namespace tarnovel::platform
