/*
 * Reads the PRIMARY or CLIPBOARD selection through a private xcb connection and an unmapped
 * input-only window. Each read asks the owner to convert the selection into a property on that
 * window, waits for the SelectionNotify until the caller's deadline, then reads and deletes the
 * property, following INCR chunks when the owner sends data that way. State holds the connection,
 * the interned atoms and a flag telling whether the last conversion got any answer. When an owner
 * stays silent, the connection is dropped and reopened. The public methods are thin: the owner,
 * the target list, raw data, text with UTF-8 preferred, and checks of client and process built on
 * the resource-id mask and the X-Resource extension.
 */
#include "platform/clipboard/x11_selection_source.hpp"

#include "platform/clipboard/xcb_requests.hpp"

#include "platform/log/system_log.hpp"

#include <QGuiApplication>

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarnovel::platform {
namespace {

using Clock = SelectionSource::Clock;
using xcb::intern;
using xcb::Reply;
using xcb::reply;

// Clamps the wait into poll's int timeout: a deadline already past gives 0, and one 90 s away
// gives 60000, after which waitFor simply polls again.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

}  // namespace

struct X11SelectionSource::State {
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = XCB_NONE;
    std::uint32_t resourceMask = 0;
    // Stays true unless a conversion timed out waiting for its SelectionNotify or an INCR chunk,
    // so lastReadAnswered can tell a silent owner from a refusal or a missing owner.
    bool answered = true;  // by the last conversion
    xcb_atom_t clipboard = XCB_ATOM_NONE, targets = XCB_ATOM_NONE, utf8 = XCB_ATOM_NONE, incr = XCB_ATOM_NONE,
               property = XCB_ATOM_NONE, textAtom = XCB_ATOM_NONE, plainUtf8 = XCB_ATOM_NONE;

    ~State() { close(); }

    // On failure the connection is disconnected and set to null, so every later call finds nullptr
    // and returns nothing instead of using a broken connection.
    bool connect() {
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            connection = nullptr;
            return false;
        }
        const xcb_setup_t* setup = xcb_get_setup(connection);
        // Kept for sameClient, which compares the id bits outside this mask.
        resourceMask = setup->resource_id_mask;
        xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        // The window's PropertyChange mask is what delivers the PropertyNotify events that an INCR
        // transfer is driven by.
        window = xcb_generate_id(connection);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Never mapped: it only receives the converted data.
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        clipboard = intern(connection, "CLIPBOARD");
        targets = intern(connection, "TARGETS");
        utf8 = intern(connection, "UTF8_STRING");
        incr = intern(connection, "INCR");
        textAtom = intern(connection, "TEXT");
        plainUtf8 = intern(connection, "text/plain;charset=utf-8");
        property = intern(connection, "TARNOVEL_SELECTION");
        xcb_flush(connection);
        return true;
    }

    void close() {
        if (connection != nullptr) xcb_disconnect(connection);
        connection = nullptr;
    }

    // An owner that did not answer in time may still answer later, into a conversion of
    // ours that asks for something else: a new connection (with a new window) hears nothing
    // of it.
    void reconnect() {
        close();
        if (!connect()) SystemLog::write("[Tarnovel] cannot reconnect to the X display for the clipboard");
    }

    xcb_atom_t atomOf(Selection selection) const {
        return selection == Selection::clipboard ? clipboard : static_cast<xcb_atom_t>(XCB_ATOM_PRIMARY);
    }

    // The next event that `match` accepts, waiting until `deadline`; others are dropped (this
    // connection exists only for our conversions).
    template <typename Match>
    Reply<xcb_generic_event_t> waitFor(Match&& match, Clock::time_point deadline) {
        for (;;) {
            // Events xcb has already read off the socket are drained first, because poll would not
            // wake for them.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                auto owned = reply(event);
                if (match(owned.get())) return owned;
            }
            // A broken connection ends the wait at once instead of looping until the deadline.
            if (xcb_connection_has_error(connection)) return reply<xcb_generic_event_t>(nullptr);
            const int wait = millisecondsUntil(deadline);
            if (wait == 0) return reply<xcb_generic_event_t>(nullptr);
            pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&descriptor, 1, wait);
        }
    }

    // Reads and deletes our property; `type` gets its type.
    std::optional<QByteArray> takeProperty(xcb_atom_t* type) {
        // Deletes the property in the same request (delete = 1) and asks for up to 0x1FFFFFFF
        // 32-bit units, so one read takes the whole value; INCR depends on this deletion to make
        // the owner write the next chunk.
        auto answer = reply(xcb_get_property_reply(
            connection, xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1FFFFFFF), nullptr));
        // No property at all: the owner refused without saying so.
        if (!answer || answer->type == XCB_ATOM_NONE) return std::nullopt;
        *type = answer->type;
        const int length = xcb_get_property_value_length(answer.get());
        return QByteArray(static_cast<const char*>(xcb_get_property_value(answer.get())), length);
    }

    // The data of `selection` converted to `target`, all of it by `deadline`.
    std::optional<QByteArray> convert(Selection selection, xcb_atom_t target, Clock::time_point deadline) {
        // Reset first, so an owner that refuses quickly leaves the flag true.
        answered = true;
        if (connection == nullptr || target == XCB_ATOM_NONE) return std::nullopt;
        const xcb_atom_t atom = atomOf(selection);
        // Clears whatever an earlier conversion left, so it is not read as this answer.
        xcb_delete_property(connection, window, property);
        xcb_convert_selection(connection, window, atom, target, property, XCB_CURRENT_TIME);
        xcb_flush(connection);
        auto notify = waitFor(
            [&](xcb_generic_event_t* event) {
                // Masking with 0x7F strips the bit marking events sent through SendEvent, which is
                // how owners deliver SelectionNotify.
                if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
                const auto* note = reinterpret_cast<xcb_selection_notify_event_t*>(event);
                // Matching the target as well skips a late answer to an earlier conversion that
                // asked for another target.
                return note->requestor == window && note->selection == atom && note->target == target;
            },
            deadline);
        if (!notify) {
            answered = false;
            // The silent owner may still write into this window later; a fresh connection with a
            // new window never sees that.
            reconnect();
            return std::nullopt;
        }
        // A property of NONE is the owner's explicit refusal.
        if (reinterpret_cast<xcb_selection_notify_event_t*>(notify.get())->property == XCB_ATOM_NONE) return std::nullopt;
        xcb_atom_t type = XCB_ATOM_NONE;
        auto data = takeProperty(&type);
        // A plain answer is returned as is; for INCR the size hint in the first property is
        // discarded, and its deletion tells the owner to start sending.
        if (!data || type != incr) return data;

        // A large transfer: the owner writes it chunk by chunk, each after we deleted the last
        // chunk, and ends with an empty one.
        QByteArray whole;
        for (;;) {
            // Every chunk waits against the same deadline, so the whole transfer, not each chunk,
            // must finish by then.
            auto changed = waitFor(
                [&](xcb_generic_event_t* event) {
                    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
                    const auto* note = reinterpret_cast<xcb_property_notify_event_t*>(event);
                    return note->window == window && note->atom == property && note->state == XCB_PROPERTY_NEW_VALUE;
                },
                deadline);
            if (!changed) {
                answered = false;
                reconnect();
                return std::nullopt;
            }
            auto chunk = takeProperty(&type);
            // A chunk that vanished gives nothing rather than partial data.
            if (!chunk) return std::nullopt;
            // The empty chunk ends the transfer: chunks of 4 and 3 bytes followed by an empty one
            // return 7 bytes.
            if (chunk->isEmpty()) return whole;
            whole += *chunk;
        }
    }

    // Gives 0 both without a connection and on a failed reply, the same as no owner.
    unsigned long owner(Selection selection) {
        if (connection == nullptr) return 0;
        auto answer = reply(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atomOf(selection)), nullptr));
        return answer ? answer->owner : 0;
    }
};

X11SelectionSource* X11SelectionSource::shared() {
    // A function-local static: opened once on first use; if no X server was there, it stays null
    // for the life of the process.
    static std::unique_ptr<X11SelectionSource> source = open();
    return source.get();
}

std::unique_ptr<X11SelectionSource> X11SelectionSource::open() {
    auto state = std::make_unique<State>();
    if (!state->connect()) return nullptr;
    return std::unique_ptr<X11SelectionSource>(new X11SelectionSource(std::move(state)));
}

X11SelectionSource::X11SelectionSource(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11SelectionSource::~X11SelectionSource() = default;

unsigned long X11SelectionSource::owner(Selection selection) { return state_->owner(selection); }

bool X11SelectionSource::sameClient(unsigned long a, unsigned long b) {
    // Every X client's ids share the bits outside the server's resource mask.
    const unsigned long clientBits = ~static_cast<unsigned long>(state_->resourceMask) & 0xFFFFFFFFul;
    return a != 0 && b != 0 && (a & clientBits) == (b & clientBits);
}

bool X11SelectionSource::isOurs(unsigned long window) {
    if (window == 0) return false;
    if (state_->connection != nullptr && sameClient(window, state_->window)) return true;
    // Qt's own connection, which the tests' owners and a Qt clipboard use.
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 != nullptr && x11->connection() != nullptr) {
        const std::uint32_t base = xcb_get_setup(x11->connection())->resource_id_base;
        // base | 1 is a nonzero id carrying that client's bits; a base of 0 passes 0, which
        // sameClient rejects.
        if (sameClient(window, base == 0 ? 0 : base | 1)) return true;
    }
    // The clipboard's own connection (X11Clipboard's), or any other of this process.
    return processOf(window) == ::getpid();
}

std::optional<pid_t> X11SelectionSource::processOf(unsigned long window) {
    xcb_connection_t* connection = state_->connection;
    if (connection == nullptr || window == 0) return std::nullopt;
    if (!xcb::tellsProcesses(connection)) return std::nullopt;
    return xcb::processOfWindow(connection, static_cast<std::uint32_t>(window));
}

bool X11SelectionSource::lastReadAnswered() const { return state_->answered; }

std::optional<std::vector<std::string>> X11SelectionSource::types(Selection selection, Clock::time_point deadline) {
    // Reset here so that a missing owner still reads as answered.
    state_->answered = true;
    if (owner(selection) == 0) return std::nullopt;
    auto data = state_->convert(selection, state_->targets, deadline);
    if (!data) return std::nullopt;
    // Takes the bytes as 32-bit atoms, dropping any partial tail: 18 bytes give 4 atoms.
    const auto count = static_cast<std::size_t>(data->size()) / sizeof(xcb_atom_t);
    std::vector<xcb_atom_t> atoms(count);
    std::memcpy(atoms.data(), data->constData(), count * sizeof(xcb_atom_t));
    // All names asked at once, then all answers read: one round trip.
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (xcb_atom_t atom : atoms) cookies.push_back(xcb_get_atom_name(state_->connection, atom));
    std::vector<std::string> names;
    for (auto cookie : cookies) {
        auto name = reply(xcb_get_atom_name_reply(state_->connection, cookie, nullptr));
        // An atom whose name lookup fails is skipped, so names can be fewer than the offered
        // targets.
        if (name) names.emplace_back(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
    }
    return names;
}

std::optional<QByteArray> X11SelectionSource::data(Selection selection, const std::string& type, Clock::time_point deadline) {
    if (state_->connection == nullptr) return std::nullopt;
    // Interns without onlyIfExists, so asking for an unknown type creates its atom.
    return state_->convert(selection, intern(state_->connection, type), deadline);
}

std::optional<QString> X11SelectionSource::text(Selection selection, Clock::time_point deadline) {
    state_->answered = true;
    if (owner(selection) == 0) return std::nullopt;
    // UTF-8 where the owner has it; plain STRING is Latin-1.
    for (xcb_atom_t target : {state_->utf8, state_->plainUtf8}) {
        if (auto bytes = state_->convert(selection, target, deadline)) return QString::fromUtf8(*bytes);
        // A silent owner will not answer the next target either, and a passed deadline leaves no
        // time, so both stop the search.
        if (!state_->answered || Clock::now() >= deadline) return std::nullopt;
    }
    // STRING comes last and is decoded as Latin-1.
    if (auto bytes = state_->convert(selection, XCB_ATOM_STRING, deadline)) return QString::fromLatin1(*bytes);
    return std::nullopt;
}

}  // namespace tarnovel::platform
