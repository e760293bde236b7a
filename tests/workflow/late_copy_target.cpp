// A window that copies late: on Ctrl+C it takes the clipboard with TEXT only after DELAY ms,
// with the server's current time, as an application that was busy when the copy was asked
// for. For the capture's test of a copy that lands after it gave up.
//
//   late_copy_target DELAY TEXT     prints "ready WINDOW" once mapped, "copied" once it owns
#include "xcb_selection.hpp"

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using tarnovel::testing::intern;
using tarnovel::testing::notifyRequestor;

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 for wrong usage, 1 for no X connection. A non-numeric DELAY reads as 0, so the
    // copy follows the press at once.
    if (argc != 3) return 2;
    const auto delay = std::chrono::milliseconds(std::atoi(argv[1]));
    const std::string text = argv[2];
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    // Structure notify is what delivers the MapNotify that prints "ready".
    const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 40, 40, 300, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    // `sizeof title - 1` leaves out the terminating NUL.
    const char title[] = "late-copy-target";
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);
    // Lets a caller match the window to this process through `_NET_WM_PID`.
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, intern(connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                        32, 1, &pid);
    xcb_map_window(connection, window);
    xcb_flush(connection);
    const xcb_atom_t clipboard = intern(connection, "CLIPBOARD"), targets = intern(connection, "TARGETS"),
                     utf8 = intern(connection, "UTF8_STRING");

    bool pressed = false;
    Clock::time_point copyAt{};
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            // The high bit only marks events sent by another client, so it is masked off to get
            // the type.
            const std::uint8_t type = event->response_type & 0x7F;
            if (type == XCB_MAP_NOTIFY) {
                std::printf("ready %u\n", window);
                std::fflush(stdout);
            } else if (type == XCB_KEY_PRESS) {
                // Any key pressed with Control held starts the countdown; further presses are
                // ignored while one is pending.
                if ((reinterpret_cast<xcb_key_press_event_t*>(event)->state & XCB_MOD_MASK_CONTROL) != 0 && !pressed) {
                    pressed = true;
                    copyAt = Clock::now() + delay;
                }
            } else if (type == XCB_SELECTION_REQUEST) {
                const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
                xcb_atom_t property = XCB_ATOM_NONE;
                if (request->target == targets) {
                    const xcb_atom_t list[] = {targets, utf8};
                    property = request->property;
                    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM,
                                        32, 2, list);
                } else if (request->target == utf8) {
                    property = request->property;
                    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, utf8, 8,
                                        static_cast<std::uint32_t>(text.size()), text.data());
                }
                // A notify is sent for every request, answered or not, so no requestor is left
                // waiting.
                notifyRequestor(connection, *request, property);
            }
            std::free(event);
        }
        if (pressed && Clock::now() >= copyAt) {
            // XCB_CURRENT_TIME lets the server stamp the ownership with its own time at the moment
            // of the late copy.
            xcb_set_selection_owner(connection, window, clipboard, XCB_CURRENT_TIME);
            pressed = false;
            copyAt = Clock::time_point::max();  // one copy only
            std::puts("copied");
            std::fflush(stdout);
        }
        xcb_flush(connection);
        // A broken connection, for instance when the X server goes away, ends the program
        // normally.
        if (xcb_connection_has_error(connection) != 0) return 0;
        pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&fd, 1, pressed ? 10 : -1);
    }
}
