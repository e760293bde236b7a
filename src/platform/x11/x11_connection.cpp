#include "platform/x11/x11_connection.hpp"

#include "platform/log/system_log.hpp"
#include "platform/x11/keyboard_layout.hpp"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace tarnovel::platform {
namespace {

// The trap that is set now, if any; Xlib's error handler is process-wide.
X11ErrorTrap* activeTrap = nullptr;

}  // namespace

void DisplayCloser::operator()(Display* display) const {
    if (display != nullptr) XCloseDisplay(display);
}

std::unique_ptr<X11Connection> X11Connection::open() {
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display) {
        SystemLog::write("[Tarnovel] cannot open the X display %s", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(unset)");
        return nullptr;
    }
    return std::make_unique<X11Connection>(std::move(display));
}

X11Connection* X11Connection::shared() {
    static std::unique_ptr<X11Connection> connection = open();
    return connection.get();
}

X11Connection::X11Connection(DisplayHandle display) : display_(std::move(display)) {
    int event = 0, error = 0, major = 0, minor = 0;
    hasXTest_ = XTestQueryExtension(display_.get(), &event, &error, &major, &minor) == True;
    if (!hasXTest_) SystemLog::write("[Tarnovel] the X server has no XTest extension; keys cannot be sent");
    // With detectable auto-repeat a held key repeats its press without releases in between,
    // so a held shortcut is seen as one press.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_.get(), True, &supported);

    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_.get()), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { dispatchPending(); });
    // Xlib may have read events while waiting for a reply; the socket notifier cannot see
    // those, so every turn of the event loop looks at Xlib's queue too.
    if (auto* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread())) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { dispatchPending(); });
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] { dispatchQueued(); });
    }
}

X11Connection::~X11Connection() {
    notifier_.reset();
    for (const auto& [keysym, code] : temporaryKeys_) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display_.get(), code, 1, &none, 1);
    }
    XSync(display_.get(), False);
}

std::optional<unsigned char> X11Connection::temporaryKeyFor(std::uint32_t keysym) {
    for (const auto& [bound, code] : temporaryKeys_) {
        if (bound == keysym) return code;
    }
    const auto code = KeyboardLayout::unusedKeycode(display_.get());
    if (!code) return std::nullopt;
    KeySym sym = keysym;
    XChangeKeyboardMapping(display_.get(), *code, 1, &sym, 1);
    XSync(display_.get(), False);
    temporaryKeys_.emplace_back(keysym, *code);
    return code;
}

unsigned long X11Connection::root() const { return DefaultRootWindow(display_.get()); }

int X11Connection::addEventHandler(EventHandler handler) {
    const int id = nextHandlerId_++;
    handlers_.emplace_back(id, std::move(handler));
    return id;
}

void X11Connection::removeEventHandler(int id) {
    std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
}

void X11Connection::dispatchQueued() {
    if (XEventsQueued(display_.get(), QueuedAlready) > 0) dispatchPending();
}

void X11Connection::dispatchPending() {
    if (dispatching_) return;
    dispatching_ = true;
    // XPending also reads what the socket holds, without blocking.
    while (XPending(display_.get()) > 0) {
        XEvent event;
        XNextEvent(display_.get(), &event);
        // Handlers may add or remove handlers: walk a copy.
        const auto handlers = handlers_;
        for (const auto& [id, handler] : handlers) handler(event);
    }
    dispatching_ = false;
}

// The error handler that was set before the trap; Xlib keeps one for the whole process.
struct X11ErrorTrapAccess {
    static XErrorHandler previous;

    static int handle(Display* display, XErrorEvent* error) {
        if (activeTrap != nullptr && display == activeTrap->display_) {
            activeTrap->codes_.push_back(error->error_code);
            return 0;
        }
        // Another connection's error (Qt's, for instance) goes where it went before.
        return previous != nullptr ? previous(display, error) : 0;
    }
};
XErrorHandler X11ErrorTrapAccess::previous = nullptr;

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);
    X11ErrorTrapAccess::previous = XSetErrorHandler(&X11ErrorTrapAccess::handle);
    activeTrap = this;
}

X11ErrorTrap::~X11ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(X11ErrorTrapAccess::previous);
    activeTrap = nullptr;
}

std::vector<unsigned char> X11ErrorTrap::sync() {
    XSync(display_, False);
    return std::exchange(codes_, {});
}

}  // namespace tarnovel::platform
