#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <vector>

class QSocketNotifier;
// Xlib's types, declared here so that its macros stay out of every file that uses ours.
struct _XDisplay;
union _XEvent;

namespace tarnovel::platform {

struct DisplayCloser {
    void operator()(_XDisplay* display) const;
};
using DisplayHandle = std::unique_ptr<_XDisplay, DisplayCloser>;

// Our own Xlib connection to the X server, beside Qt's: the shortcut grabs and the synthetic
// keys go through it, and its events are read by the Qt event loop of the thread that
// created it (the main thread).
class X11Connection final : public QObject {
    Q_OBJECT

public:
    using EventHandler = std::function<void(const _XEvent&)>;

    // Opens the display named by $DISPLAY; none when there is no X server to talk to.
    static std::unique_ptr<X11Connection> open();
    // The process's connection, opened on first use; null when no X server answers.
    static X11Connection* shared();

    explicit X11Connection(DisplayHandle display);
    ~X11Connection() override;
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    _XDisplay* display() const { return display_.get(); }
    unsigned long root() const;  // the root window
    bool hasXTest() const { return hasXTest_; }

    // A key code bound to `keysym` for as long as the connection lives, for keys that the
    // current layout lacks altogether; the binding is removed when the connection closes.
    std::optional<unsigned char> temporaryKeyFor(std::uint32_t keysym);

    // `handler` sees every event of this connection; the id removes it again.
    int addEventHandler(EventHandler handler);
    void removeEventHandler(int id);

    // Hands every event already read from the server to the handlers. Runs by itself when
    // the socket is readable and before the event loop sleeps; requests that wait for a
    // reply (XSync) may queue events without waking the socket notifier.
    void dispatchPending();

private:
    // dispatchPending, only when Xlib already holds events (it reads nothing from the socket).
    void dispatchQueued();

    DisplayHandle display_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<std::pair<int, EventHandler>> handlers_;
    std::vector<std::pair<std::uint32_t, unsigned char>> temporaryKeys_;
    int nextHandlerId_ = 1;
    bool hasXTest_ = false;
    bool dispatching_ = false;
};

// Collects the X errors that requests on one connection cause while the trap lives, instead
// of Xlib's default of ending the process. Not reentrant; main thread only.
class X11ErrorTrap final {
public:
    explicit X11ErrorTrap(_XDisplay* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits until the server has handled every request so far; returns the error codes
    // caught since the trap was set or since the last call.
    std::vector<unsigned char> sync();

private:
    friend struct X11ErrorTrapAccess;

    _XDisplay* display_;
    std::vector<unsigned char> codes_;
};

}  // namespace tarnovel::platform
