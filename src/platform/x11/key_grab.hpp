#pragma once

#include "platform/x11/key_combination.hpp"

#include <QObject>

#include <functional>
#include <optional>

union _XEvent;

namespace tarnovel::platform {

class X11Connection;

enum class GrabError { noDisplay, noKeyForKeysym, takenByAnotherClient };
const char* describe(GrabError error);

// Holds one key combination on the root window while it lives, so the combination reaches
// us whichever application is in front. It is held with every combination of Caps Lock and
// NumLock, held anew when the keyboard mapping changes, and a combination that another
// client already holds is reported rather than silently not working.
//
// `onPress` runs on the thread of the connection (the main thread), once for each press:
// when the key is released, since the server keeps the keyboard grabbed for us until then
// and keys posted earlier would come back to us instead of the application in front. A key
// held down long enough to repeat is still one press.
class KeyGrab final : public QObject {
    Q_OBJECT

public:
    KeyGrab(X11Connection* connection, KeyCombination combination, std::function<void()> onPress);
    ~KeyGrab() override;
    KeyGrab(const KeyGrab&) = delete;
    KeyGrab& operator=(const KeyGrab&) = delete;

    const KeyCombination& combination() const { return combination_; }
    // Why the combination is not held, or none when it is.
    std::optional<GrabError> error() const { return error_; }

signals:
    // The combination was held anew after a mapping change; `error()` may differ.
    void regrabbed();

private:
    void grab();
    void ungrab();
    void handle(const _XEvent& event);

    X11Connection* connection_;
    KeyCombination combination_;
    std::function<void()> onPress_;
    int handlerId_ = 0;
    unsigned char keycode_ = 0;
    unsigned int mask_ = 0;
    unsigned int lockMasks_ = 0;
    bool held_ = false;  // our grabs are in place
    bool down_ = false;  // pressed, not yet released
    std::optional<GrabError> error_;
};

}  // namespace tarnovel::platform
