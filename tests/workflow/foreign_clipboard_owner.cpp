/*
 * Claims the X CLIPBOARD selection on its own xcb connection through a 1x1 input-only window and,
 * when the claim holds, answers selection requests on a background thread. The constructor
 * connects, opens a stop pipe, creates the window, and sets and re-reads ownership; only then does
 * it start answer(). The destructor writes a byte to the pipe to end that thread before closing
 * the pipe and disconnecting. A TARGETS request gets TARGETS plus every configured type; a request
 * for one type gets its bytes only when that type has data.
 */
#include "foreign_clipboard_owner.hpp"

#include "xcb_selection.hpp"

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tarnovel::testing {
namespace {

}  // namespace

// On a connection error or a failed pipe it returns early, with no window and no thread.
ForeignClipboardOwner::ForeignClipboardOwner(std::vector<Type> types) : types_(std::move(types)) {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_) != 0 || ::pipe(stopPipe_) != 0) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
    const xcb_atom_t clipboard = intern(connection_, "CLIPBOARD");
    xcb_set_selection_owner(connection_, window_, clipboard, XCB_CURRENT_TIME);
    // Ownership is read back from the server, so owns_ is true only when this window really holds
    // CLIPBOARD; xcb replies are malloc'd, hence std::free.
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, clipboard), nullptr), &std::free);
    owns_ = owner && owner->owner == window_;
    if (owns_) thread_ = std::thread([this] { answer(); });
}

ForeignClipboardOwner::~ForeignClipboardOwner() {
    // The pipe byte wakes poll in answer(), and join waits for that thread to return.
    if (thread_.joinable()) {
        const char stop = 1;
        (void)::write(stopPipe_[1], &stop, 1);
        thread_.join();
    }
    // Entries below zero are skipped, so only descriptors that were opened get closed.
    for (int fd : stopPipe_)
        if (fd >= 0) ::close(fd);
    if (connection_ != nullptr) xcb_disconnect(connection_);
}

void ForeignClipboardOwner::answer() {
    const xcb_atom_t targets = intern(connection_, "TARGETS");
    std::vector<xcb_atom_t> atoms;
    // atoms[i] stays paired with types_[i], which the reply loop relies on.
    for (const Type& type : types_) atoms.push_back(intern(connection_, type.name));
    std::vector<xcb_atom_t> offered{targets};
    offered.insert(offered.end(), atoms.begin(), atoms.end());
    xcb_flush(connection_);

    pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            // The mask clears the bit that marks events sent by another client, so forwarded
            // requests are answered too.
            if ((event->response_type & 0x7F) == XCB_SELECTION_REQUEST) {
                const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
                // A property left at NONE tells the requestor the conversion failed: an unknown
                // target, or a type without data.
                xcb_atom_t property = XCB_ATOM_NONE;
                if (request->target == targets) {
                    property = request->property;
                    // TARGETS is answered as a list of 32-bit atoms.
                    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                                        static_cast<uint32_t>(offered.size()), offered.data());
                }
                for (std::size_t i = 0; i < atoms.size(); ++i) {
                    // A type with no data is skipped, so its request is refused.
                    if (request->target != atoms[i] || !types_[i].data) continue;
                    property = request->property;
                    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request->requestor, property, atoms[i], 8,
                                        static_cast<uint32_t>(types_[i].data->size()), types_[i].data->constData());
                }
                notifyRequestor(connection_, *request, property);
                xcb_flush(connection_);
            }
            std::free(event);
        }
        // If the connection breaks, the thread ends instead of polling a dead descriptor.
        if (xcb_connection_has_error(connection_) != 0) return;
        ::poll(fds, 2, -1);
        if ((fds[1].revents & POLLIN) != 0) return;
    }
}

}  // namespace tarnovel::testing
