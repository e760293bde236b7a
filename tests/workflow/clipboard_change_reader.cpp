/*
 * Implements the reader. The constructor opens its own X connection, an input-only window and an
 * XFixes watch on CLIPBOARD, then starts a thread running read(). read() queues each new owner
 * from XFixes notices, and for each owner asks for TARGETS and then UTF8_STRING. It times the
 * SelectionNotify that answers each request and appends an Answer under the mutex; answers()
 * copies those out. The destructor stops the thread through a pipe that read() polls beside the
 * connection's socket, then closes the pipe and the connection.
 */
#include "clipboard_change_reader.hpp"

#include "xcb_selection.hpp"

#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>

namespace tarnovel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// xcb replies and events are malloc'd, so they are freed with std::free; a null pointer stays
// null, and callers test it.
template <typename T>
std::unique_ptr<T, decltype(&std::free)> owned(T* value) {
    return {value, &std::free};
}

// Asks the X-Resource extension for the local PID of the client that created `window`. It gives
// nullopt when no reply comes or no PID entry is present.
std::optional<pid_t> processOf(xcb_connection_t* connection, std::uint32_t window) {
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto reply =
        owned(xcb_res_query_client_ids_reply(connection, xcb_res_query_client_ids(connection, 1, &spec), nullptr));
    if (!reply) return std::nullopt;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0; xcb_res_client_id_value_next(&it))
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
            xcb_res_client_id_value_value_length(it.data) >= 1)
            return static_cast<pid_t>(*xcb_res_client_id_value_value(it.data));
    return std::nullopt;
}

}  // namespace

ClipboardChangeReader::ClipboardChangeReader() {
    connection_ = xcb_connect(nullptr, nullptr);
    // On any failure it returns with ready_ false and no thread started. The destructor then skips
    // the join and closes only fds that are not -1; xcb_connect returns a connection object even
    // on error, so it is still disconnected.
    if (xcb_connection_has_error(connection_) != 0 || ::pipe(stopPipe_) != 0) return;
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection_, &xcb_xfixes_id);
    if (xfixes == nullptr || !xfixes->present) return;
    // XFixes numbers its events from first_event; a selection notice arrives as first_event +
    // XCB_XFIXES_SELECTION_NOTIFY.
    xfixesEvent_ = xfixes->first_event;
    // XFixes requires the version query before its other requests are used; the reply itself is
    // not needed.
    std::free(xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 5, 0), nullptr));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
    xcb_xfixes_select_selection_input(connection_, window_, intern(connection_, "CLIPBOARD"),
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    // A round trip: watching from here on.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    // Set before the thread starts, so a reader that is not ready never has answers.
    ready_ = true;
    thread_ = std::thread([this] { read(); });
}

ClipboardChangeReader::~ClipboardChangeReader() {
    if (thread_.joinable()) {
        const char stop = 1;
        (void)::write(stopPipe_[1], &stop, 1);
        thread_.join();
    }
    for (int fd : stopPipe_)
        if (fd >= 0) ::close(fd);
    if (connection_ != nullptr) xcb_disconnect(connection_);
}

std::vector<ClipboardChangeReader::Answer> ClipboardChangeReader::answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

void ClipboardChangeReader::read() {
    const xcb_atom_t clipboard = intern(connection_, "CLIPBOARD");
    const xcb_atom_t property = intern(connection_, "TARNOVEL_TEST_READ");
    const std::pair<std::string, xcb_atom_t> targets[] = {{"TARGETS", intern(connection_, "TARGETS")},
                                                          {"UTF8_STRING", intern(connection_, "UTF8_STRING")}};
    std::deque<std::uint32_t> owners;  // changes not yet read
    pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    auto take = [&](xcb_generic_event_t* event) {
        // The mask strips the bit that marks events sent with SendEvent, so such events match too.
        if ((event->response_type & 0x7F) == xfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
            // An owner of None means the clipboard was dropped; there is no one to ask.
            if (notify->owner != XCB_NONE) owners.push_back(notify->owner);
        }
    };
    for (;;) {
        // Drained again after every read: a reply's wait may have queued events that the
        // socket no longer shows to poll.
        bool drained = false;
        while (auto event = owned(xcb_poll_for_event(connection_))) {
            take(event.get());
            drained = true;
        }
        // Loops until the queue is empty, so every notice is taken before any owner is asked.
        if (drained) continue;
        while (!owners.empty()) {
            const std::uint32_t owner = owners.front();
            owners.pop_front();
            const std::optional<pid_t> process = processOf(connection_, owner);
            for (const auto& [name, target] : targets) {
                // A nullopt process compares unequal to getpid(), so an owner with an unknown PID
                // counts as another process's.
                Answer answer{owner, process == ::getpid(), name};
                const auto asked = Clock::now();
                xcb_convert_selection(connection_, window_, clipboard, target, property, XCB_CURRENT_TIME);
                xcb_flush(connection_);
                // Waits at most giveUp per target, leaving answered false if nothing comes. Other
                // events are passed to take(), so owner changes during the wait are queued and
                // asked about later.
                while (!answer.answered && Clock::now() - asked < giveUp) {
                    auto event = owned(xcb_poll_for_event(connection_));
                    if (!event) {
                        if (xcb_connection_has_error(connection_) != 0) return;
                        pollfd x{xcb_get_file_descriptor(connection_), POLLIN, 0};
                        ::poll(&x, 1, 10);
                        continue;
                    }
                    // Any SelectionNotify for this target counts as answered, a refusal with
                    // property None included.
                    if ((event->response_type & 0x7F) == XCB_SELECTION_NOTIFY &&
                        reinterpret_cast<xcb_selection_notify_event_t*>(event.get())->target == target) {
                        answer.answered = true;
                        answer.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
                    } else {
                        take(event.get());
                    }
                }
                // Cleared so the next request, which reuses the same property, starts from
                // nothing.
                xcb_delete_property(connection_, window_, property);
                std::lock_guard lock(mutex_);
                answers_.push_back(answer);
            }
            // Forces another pass, since the waits above may have queued events that poll would
            // not show.
            drained = true;
        }
        if (drained) continue;
        if (xcb_connection_has_error(connection_) != 0) return;
        ::poll(fds, 2, -1);
        if ((fds[1].revents & POLLIN) != 0) return;
    }
}

}  // namespace tarnovel::testing
