/*
 * Runs an X selection owner on its own xcb connection and thread. The caller's thread queues
 * claims and releases as Actions and blocks in perform until the thread completes them. The thread
 * first appends nothing to a property on its hidden window, so the PropertyNotify brings a server
 * timestamp to use for SetSelectionOwner. It answers selection requests from `served` (TARGETS,
 * TIMESTAMP, MULTIPLE, and INCR for large data) and logs each answered request for the caller's
 * fetch checks. While a guard is set it takes the clipboard back from the guarded client. Shared
 * fields sit under one mutex with a condition variable, and a pipe wakes the poll loop.
 */
#include "platform/clipboard/x11_clipboard_server.hpp"

#include "platform/clipboard/xcb_requests.hpp"

#include "platform/log/system_log.hpp"

#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

namespace tarnovel::platform {
namespace {

using Clock = X11ClipboardServer::Clock;
using xcb::intern;
using xcb::reply;

// One type as the thread serves it.
struct Served {
    // Atom of the target name, interned on the caller's thread in claim.
    xcb_atom_t target = XCB_ATOM_NONE;
    // Shared, so a transfer in progress keeps the bytes alive after `served` is replaced.
    std::shared_ptr<const std::string> bytes;
};

// A change of owner that needs the server's current time, which a property change on our
// own window brings (its PropertyNotify carries it).
struct Action {
    enum class Kind { claim, release } kind = Kind::claim;
    // The targets to serve after a claim; unused for a release.
    std::vector<Served> contents;
    std::uint64_t sequence = 0;  // 0: the thread's own (a reclaim)
};

// A large transfer in progress: the reader deletes the property for each next chunk.
struct Transfer {
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
    xcb_atom_t type = XCB_ATOM_NONE;
    std::shared_ptr<const std::string> bytes;
    // Bytes already written; the next chunk starts here.
    std::size_t sent = 0;
    bool finished = false;  // the closing empty chunk is written
    // Updated on each chunk; a transfer that stays silent past transferIdle is dropped.
    Clock::time_point lastActivity;
};

// A reclaim armed by reclaimFrom. Until `until`, if a window of the same client as `window`, or of
// the same process, becomes owner, the thread claims `contents` back. Any perform clears it, and
// so does the first owner change after it expires.
struct Guard {
    std::uint32_t window = 0;
    std::optional<pid_t> process;
    Clock::time_point until;
    std::vector<Served> contents;  // empty: the clipboard is to be left empty
};

// The manager's SelectionNotify for our SAVE_TARGETS request: kept when it names a property,
// refused for None, none while no reply has come.
enum class HandOverAnswer { none, kept, refused };

}  // namespace

struct X11ClipboardServer::State {
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_window_t root = XCB_NONE;
    // The complement of the resource-id mask: masking a window id with it leaves the bits that
    // identify the client connection that created the window.
    std::uint32_t clientBits = 0;
    std::size_t chunk = 0;  // the largest property written in one piece
    bool hasResource = false;
    std::uint8_t xfixesEvent = 0;  // 0: no XFixes
    // Pipe: the thread polls wake[0]; poke writes to wake[1].
    int wake[2] = {-1, -1};
    xcb_atom_t clipboard = XCB_ATOM_NONE, targets = XCB_ATOM_NONE, multiple = XCB_ATOM_NONE, timestamp = XCB_ATOM_NONE,
               saveTargets = XCB_ATOM_NONE, incr = XCB_ATOM_NONE, atomPair = XCB_ATOM_NONE, manager = XCB_ATOM_NONE,
               timeProperty = XCB_ATOM_NONE, handOverProperty = XCB_ATOM_NONE;
    std::thread thread;

    // Shared with the calling thread.
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    bool owned = false;
    // Server time of our latest owner change. Older SelectionClear events are ignored against it,
    // and a logged request must still match it.
    xcb_timestamp_t ownTime = 0;
    std::vector<Served> served;
    std::deque<Action> actions;
    // perform numbers each action; the thread stores the last finished number in doneSequence and
    // its outcome in lastResult.
    std::uint64_t nextSequence = 0, doneSequence = 0;
    bool lastResult = false;
    // Requests answered since the latest claim, cleared by each claim.
    std::vector<ClipboardRequest> requests;
    xcb_window_t handOverWindow = XCB_NONE;
    HandOverAnswer handOverAnswer = HandOverAnswer::none;
    // Counts every clipboard request during a hand-over, whoever the requestor.
    int handOverRequests = 0;
    std::vector<xcb_atom_t> handOverTargets;  // asked for since the hand-over began
    std::optional<Guard> guard;

    // The thread's own.
    std::deque<Action> awaitingTime;
    std::vector<Transfer> transfers;
    std::map<std::uint32_t, std::optional<pid_t>> processes;  // by client

    ~State() {
        // stop is set under the lock, then the pipe is poked so the poll returns. The join happens
        // before the disconnect, so the thread never touches a closed connection.
        if (thread.joinable()) {
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            poke();
            thread.join();
        }
        if (connection != nullptr) xcb_disconnect(connection);
        for (int fd : wake)
            if (fd >= 0) ::close(fd);
    }

    bool connect(const char* selection) {
        // xcb_connect returns an object even on failure, so the error flag is what tells. Anything
        // opened before a false return is closed by the destructor.
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection) != 0 || ::pipe(wake) != 0) return false;
        const xcb_setup_t* setup = xcb_get_setup(connection);
        // clientBits is derived from the setup's resource_id_mask.
        clientBits = ~setup->resource_id_mask;
        xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        root = screen->root;
        window = xcb_generate_id(connection);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Never mapped: it owns the clipboard and gets the server's time.
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          screen->root_visual, XCB_CW_EVENT_MASK, &events);
        // Room for the request's own header, well inside the server's limit.
        const std::size_t maximum = static_cast<std::size_t>(xcb_get_maximum_request_length(connection)) * 4;
        // The maximum request length is counted in 4-byte units. Example: 65535 units give 262140
        // bytes, less 64 for the header gives 262076, which is under the 262144 cap. A larger
        // limit is capped at 262144.
        chunk = std::min<std::size_t>(256 * 1024, maximum - 64);
        clipboard = intern(connection, selection);
        targets = intern(connection, "TARGETS");
        multiple = intern(connection, "MULTIPLE");
        timestamp = intern(connection, "TIMESTAMP");
        saveTargets = intern(connection, "SAVE_TARGETS");
        incr = intern(connection, "INCR");
        atomPair = intern(connection, "ATOM_PAIR");
        manager = intern(connection, "CLIPBOARD_MANAGER");
        timeProperty = intern(connection, "_TARNOVEL_TIME");
        handOverProperty = intern(connection, "TARNOVEL_SAVE_TARGETS");
        hasResource = xcb::tellsProcesses(connection);
        // Who takes the clipboard, for the reclaim after a late copy.
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
        if (xfixes != nullptr && xfixes->present) {
            // The version exchange must come before other XFixes requests; its reply is freed
            // unread.
            std::free(xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
            // Asks for an event whenever anyone becomes owner of this selection, which checkGuard
            // needs even while we own nothing.
            xcb_xfixes_select_selection_input(connection, window, clipboard,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
            xfixesEvent = xfixes->first_event;
        }
        xcb_flush(connection);
        return xcb_connection_has_error(connection) == 0;
    }

    // Wakes the thread; also after a reply read on the calling thread, which may have taken
    // the thread's events off the socket into the queue.
    void poke() const {
        // One byte is enough, and a failed write is ignored: if the pipe is full, bytes are
        // already waiting to wake the thread.
        const char byte = 1;
        (void)::write(wake[1], &byte, 1);
    }

    bool sameClient(std::uint32_t a, std::uint32_t b) const {
        // A window id of 0 never matches, not even another 0.
        return a != 0 && b != 0 && (a & clientBits) == (b & clientBits);
    }

    std::optional<pid_t> queryProcess(std::uint32_t window) const {
        if (!hasResource) return std::nullopt;
        return xcb::processOfWindow(connection, window);
    }

    // On the thread: known per client, since a reader asks again and again.
    std::optional<pid_t> processOfCached(std::uint32_t window) {
        // Keyed by client bits, so every window of one connection shares a single lookup; a failed
        // lookup is cached as nullopt.
        const std::uint32_t client = window & clientBits;
        if (const auto known = processes.find(client); known != processes.end()) return known->second;
        const auto process = queryProcess(window);
        processes.emplace(client, process);
        return process;
    }

    // Queues a change of owner and waits for it; whether it took.
    bool perform(Action action) {
        std::unique_lock lock(mutex);
        // Any new claim or release by the caller cancels a pending reclaim.
        guard.reset();
        action.sequence = ++nextSequence;
        const std::uint64_t mine = action.sequence;
        actions.push_back(std::move(action));
        lock.unlock();
        poke();
        lock.lock();
        // Waits at most claimWait. On a timeout this returns false, though the thread may still
        // perform the action later.
        const bool done = changed.wait_for(lock, claimWait, [&] { return doneSequence >= mine || stop; });
        // True only when this action was the last one finished and it took. After a connection
        // error, doneSequence jumps to nextSequence with lastResult false.
        return done && doneSequence == mine && lastResult;
    }

    // ---- the thread ----

    void run() {
        pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wake[0], POLLIN, 0}};
        for (;;) {
            std::deque<Action> due;
            {
                std::lock_guard lock(mutex);
                if (stop) return;
                // Takes every queued action at once under the lock and handles them without it.
                due.swap(actions);
            }
            for (Action& action : due) {
                // An empty append changes nothing but produces a PropertyNotify carrying the
                // server's time; propertyChanged pairs it with this action.
                xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, timeProperty, XCB_ATOM_INTEGER, 32, 0,
                                    nullptr);
                awaitingTime.push_back(std::move(action));
            }
            xcb_flush(connection);
            // Drains every event already queued, including ones that reply reads on the caller's
            // thread pulled off the socket.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                auto held = reply(event);
                handle(held.get());
            }
            xcb_flush(connection);
            // On a broken connection, ownership is dropped and every waiting perform is woken with
            // failure before the thread ends.
            if (xcb_connection_has_error(connection) != 0) {
                std::lock_guard lock(mutex);
                owned = false;
                served.clear();
                doneSequence = nextSequence;
                lastResult = false;
                changed.notify_all();
                return;
            }
            dropIdleTransfers();
            // The timeout only ends idle transfers; events and pokes wake the thread at once.
            ::poll(fds, 2, transfers.empty() ? -1 : 500);
            if ((fds[1].revents & POLLIN) != 0) {
                // Empties the pipe so the next poll blocks again; several pokes may have piled up.
                char drain[64];
                (void)::read(wake[0], drain, sizeof drain);
            }
        }
    }

    void handle(xcb_generic_event_t* event) {
        // The high bit only marks an event sent by another client.
        const std::uint8_t type = event->response_type & 0x7F;
        switch (type) {
            case XCB_SELECTION_REQUEST:
                answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
                return;
            case XCB_PROPERTY_NOTIFY:
                propertyChanged(*reinterpret_cast<xcb_property_notify_event_t*>(event));
                return;
            case XCB_SELECTION_CLEAR: {
                const auto& clear = *reinterpret_cast<xcb_selection_clear_event_t*>(event);
                // Only a loss of this selection by our own window counts.
                if (clear.selection != clipboard || clear.owner != window) return;
                {
                    std::lock_guard lock(mutex);
                    // A loss from before our latest claim is no loss.
                    if (clear.time != XCB_CURRENT_TIME && clear.time < ownTime) return;
                    owned = false;
                    served.clear();
                }
                // Without XFixes this clear is the only notice of a new owner, so the owner is
                // asked for here. With XFixes, its own event reports the change.
                if (xfixesEvent == 0) checkGuard(currentOwner());
                return;
            }
            case XCB_SELECTION_NOTIFY: {
                const auto& notify = *reinterpret_cast<xcb_selection_notify_event_t*>(event);
                std::lock_guard lock(mutex);
                // The reply to our SAVE_TARGETS request, recognised by the asking window and the
                // manager selection.
                if (handOverWindow != XCB_NONE && notify.requestor == handOverWindow && notify.selection == manager) {
                    handOverAnswer = notify.property != XCB_ATOM_NONE ? HandOverAnswer::kept : HandOverAnswer::refused;
                    changed.notify_all();
                }
                return;
            }
            default:
                break;
        }
        // XFixes events are numbered from the extension's first event code.
        if (xfixesEvent != 0 && type == xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto& notify = *reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
            if (notify.selection == clipboard) checkGuard(notify.owner);
        }
        // Errors (a reader's window gone in the middle of a transfer) need nothing.
    }

    xcb_window_t currentOwner() {
        auto answer =
            reply(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard), nullptr));
        // A failed reply reads as no owner.
        return answer ? answer->owner : XCB_NONE;
    }

    void propertyChanged(const xcb_property_notify_event_t& note) {
        if (note.window == window) {
            // Appends are made in the same order actions are queued, so each new value pairs with
            // the oldest waiting action.
            if (note.atom != timeProperty || note.state != XCB_PROPERTY_NEW_VALUE || awaitingTime.empty()) return;
            Action action = std::move(awaitingTime.front());
            awaitingTime.pop_front();
            changeOwner(std::move(action), note.time);
            return;
        }
        // During an incremental transfer, the reader deletes the property to ask for the next
        // chunk.
        if (note.state != XCB_PROPERTY_DELETE) return;
        const auto transfer = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) {
            return t.requestor == note.window && t.property == note.atom;
        });
        if (transfer == transfers.end()) return;
        sendChunk(*transfer);
        // A transfer is removed only once its closing empty chunk has been written.
        if (transfer->finished) transfers.erase(transfer);
    }

    void changeOwner(Action action, xcb_timestamp_t time) {
        bool result = false;
        if (action.kind == Action::Kind::claim) {
            {
                // Before the claim: the first request may follow it at once.
                std::lock_guard lock(mutex);
                // Set before SetSelectionOwner, because a request may follow the claim at once and
                // must find these contents. The request log starts afresh.
                served = action.contents;
                ownTime = time;
                owned = true;
                requests.clear();
            }
            xcb_set_selection_owner(connection, window, clipboard, time);
            // The round trip confirms the claim; the server ignores a claim whose time is older
            // than the selection's last change.
            result = currentOwner() == window;
            if (!result) {
                std::lock_guard lock(mutex);
                owned = false;
                served.clear();
            }
        } else {
            xcb_set_selection_owner(connection, XCB_NONE, clipboard, time);
            {
                std::lock_guard lock(mutex);
                owned = false;
                served.clear();
                // Recording the release time makes a SelectionClear from before it count as no
                // loss.
                ownTime = time;
            }
            result = currentOwner() == XCB_NONE;
        }
        // Reclaims started by checkGuard carry sequence 0 and report to no caller.
        if (action.sequence == 0) return;
        std::lock_guard lock(mutex);
        doneSequence = action.sequence;
        lastResult = result;
        changed.notify_all();
    }

    void checkGuard(xcb_window_t newOwner) {
        std::optional<Guard> current;
        {
            std::lock_guard lock(mutex);
            if (!guard) return;
            // An expired guard is dropped at the first owner change after it expires.
            if (Clock::now() > guard->until) {
                guard.reset();
                return;
            }
            // Becoming unowned, or our own claim, is not a take by the guarded client.
            if (newOwner == XCB_NONE || newOwner == window) return;
            current = guard;
        }
        const bool fromTarget = sameClient(newOwner, current->window) ||
                                (current->process && processOfCached(newOwner) == current->process);
        if (!fromTarget) return;
        {
            std::lock_guard lock(mutex);
            if (!guard) return;  // a claim of the caller came in between
            guard.reset();
        }
        Action action;
        // Empty contents mean we owned nothing when the guard was set, so the clipboard is
        // released to leave it empty.
        action.kind = current->contents.empty() ? Action::Kind::release : Action::Kind::claim;
        action.contents = std::move(current->contents);
        // Goes through the same timestamp round trip as a caller's action.
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, timeProperty, XCB_ATOM_INTEGER, 32, 0, nullptr);
        awaitingTime.push_back(std::move(action));
    }

    // Writes one target into the requestor's property; whether we have it.
    bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property, const std::vector<Served>& contents,
                 xcb_timestamp_t time) {
        if (target == targets) {
            // The four special targets come first, then each served target in order.
            std::vector<xcb_atom_t> list{targets, multiple, timestamp, saveTargets};
            for (const Served& type : contents) list.push_back(type.target);
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(list.size()), list.data());
            return true;
        }
        if (target == timestamp) {
            // Answers with the time of our latest owner change.
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &time);
            return true;
        }
        const auto found =
            std::find_if(contents.begin(), contents.end(), [&](const Served& type) { return type.target == target; });
        if (found == contents.end()) return false;
        const std::string& bytes = *found->bytes;
        // Example: with a chunk of 262076, 100 KB is written in one piece, while 1 MB goes
        // incrementally.
        if (bytes.size() <= chunk) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, target, 8,
                                static_cast<std::uint32_t>(bytes.size()), bytes.data());
            return true;
        }
        // Too large for one request: the reader takes it chunk by chunk, each after it
        // deleted the last, which we hear of on its window.
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Property changes on the reader's window are needed to hear its deletions.
        xcb_change_window_attributes(connection, requestor, XCB_CW_EVENT_MASK, &events);
        // The INCR property carries the total size, clamped to what 32 bits hold.
        const std::uint32_t size = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 0xFFFFFFFFu));
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, incr, 32, 1, &size);
        // A repeated request for the same window and property restarts the transfer.
        std::erase_if(transfers, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
        // Nothing is sent yet: the first chunk follows once the reader deletes the INCR property.
        transfers.push_back({requestor, property, target, found->bytes, 0, false, Clock::now()});
        return true;
    }

    void sendChunk(Transfer& transfer) {
        const std::string& bytes = *transfer.bytes;
        // Example: 614400 bytes with chunk 262076 go as 262076, 262076 and 90248 bytes, then a
        // zero-length chunk.
        const std::size_t length = std::min(chunk, bytes.size() - transfer.sent);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property, transfer.type, 8,
                            static_cast<std::uint32_t>(length), bytes.data() + transfer.sent);
        transfer.sent += length;
        // The empty chunk after the last ends the transfer.
        if (length == 0) transfer.finished = true;
        transfer.lastActivity = Clock::now();
    }

    void dropIdleTransfers() {
        const auto now = Clock::now();
        // Drops transfers whose reader has been silent longer than transferIdle.
        std::erase_if(transfers, [&](const Transfer& t) { return now - t.lastActivity > transferIdle; });
    }

    void answer(const xcb_selection_request_event_t& request) {
        std::vector<Served> contents;
        bool ours = false;
        xcb_timestamp_t time = 0;
        {
            std::lock_guard lock(mutex);
            // A copy of the contents, so the conversion runs without holding the lock.
            ours = owned && request.selection == clipboard && request.owner == window;
            if (ours) contents = served;
            time = ownTime;
            // During a hand-over every clipboard request counts as the manager's activity, whoever
            // asks.
            if (handOverWindow != XCB_NONE && request.selection == clipboard) {
                ++handOverRequests;
                handOverTargets.push_back(request.target);
                changed.notify_all();
            }
        }
        // Clients from before ICCCM 2 name no property: the target is the property then.
        const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
        bool done = false;
        bool data = false;
        // MULTIPLE needs a property that holds its list of pairs.
        if (ours && request.target == multiple && request.property != XCB_ATOM_NONE) {
            done = convertMultiple(request.requestor, request.property, contents, time, &data);
        } else if (ours) {
            done = convert(request.requestor, request.target, property, contents, time);
            // Only a real content target counts as a fetch of data.
            data = done && request.target != targets && request.target != timestamp;
        }
        // A refusal is answered with None as the property.
        xcb::notifyRequestor(connection, request, done ? property : static_cast<xcb_atom_t>(XCB_ATOM_NONE));
        xcb_flush(connection);
        if (!done) return;
        // After the answer: who asked is for the fetch watch, not for the reader's wait.
        ClipboardRequest seen{request.requestor, processOfCached(request.requestor), Clock::now(), data};
        std::lock_guard lock(mutex);
        // Kept only if the claim that answered is still ours, so a request served from older
        // contents does not count for a newer write.
        if (owned && ownTime == time) requests.push_back(seen);
    }

    // MULTIPLE: the property lists pairs of target and property; a pair we cannot convert
    // gets None for its target.
    bool convertMultiple(xcb_window_t requestor, xcb_atom_t property, const std::vector<Served>& contents,
                         xcb_timestamp_t time, bool* data) {
        // Reads up to 0x10000 32-bit units of the requestor's list of pairs.
        auto pairs = reply(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x10000),
            nullptr));
        if (!pairs || pairs->format != 32) return false;
        const int count = xcb_get_property_value_length(pairs.get()) / 4;
        std::vector<xcb_atom_t> list(static_cast<const xcb_atom_t*>(xcb_get_property_value(pairs.get())),
                                     static_cast<const xcb_atom_t*>(xcb_get_property_value(pairs.get())) + count);
        // Walks target and property pairs; a trailing odd atom is left as it is.
        for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
            const xcb_atom_t target = list[i];
            // A nested MULTIPLE is refused along with any target we cannot convert.
            if (target == multiple || !convert(requestor, target, list[i + 1], contents, time)) {
                list[i] = XCB_ATOM_NONE;
                continue;
            }
            if (target != targets && target != timestamp) *data = true;
        }
        // Writes the list back, failures marked None, keeping the requestor's type or ATOM_PAIR
        // when it had none.
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property,
                            pairs->type == XCB_ATOM_NONE ? atomPair : pairs->type, 32,
                            static_cast<std::uint32_t>(list.size()), list.data());
        return true;
    }
};

std::unique_ptr<X11ClipboardServer> X11ClipboardServer::open(const char* selection) {
    auto state = std::make_unique<State>();
    // The thread starts only once the connection works.
    if (!state->connect(selection)) return nullptr;
    State* running = state.get();
    // The raw pointer stays valid because State's destructor joins the thread before it is freed.
    state->thread = std::thread([running] { running->run(); });
    return std::unique_ptr<X11ClipboardServer>(new X11ClipboardServer(std::move(state)));
}

X11ClipboardServer::X11ClipboardServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11ClipboardServer::~X11ClipboardServer() = default;

bool X11ClipboardServer::claim(std::vector<ServedType> types) {
    // Every intern request is sent before any reply is read, so the whole list costs one round
    // trip.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const ServedType& type : types)
        cookies.push_back(
            xcb_intern_atom(state_->connection, 0, static_cast<uint16_t>(type.target.size()), type.target.data()));
    Action action;
    for (std::size_t i = 0; i < types.size(); ++i) {
        auto atom = reply(xcb_intern_atom_reply(state_->connection, cookies[i], nullptr));
        // A name that fails to intern is left out of the claim.
        if (atom && atom->atom != XCB_ATOM_NONE) action.contents.push_back({atom->atom, std::move(types[i].bytes)});
    }
    action.kind = Action::Kind::claim;
    // Blocks until the thread has claimed, or claimWait has passed.
    return state_->perform(std::move(action));
}

bool X11ClipboardServer::release() {
    Action action;
    action.kind = Action::Kind::release;
    return state_->perform(std::move(action));
}

bool X11ClipboardServer::owns() const {
    std::lock_guard lock(state_->mutex);
    return state_->owned;
}

std::vector<ClipboardRequest> X11ClipboardServer::requestsSinceClaim() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

bool X11ClipboardServer::sameClient(std::uint32_t a, std::uint32_t b) const { return state_->sameClient(a, b); }

std::optional<pid_t> X11ClipboardServer::processOf(std::uint32_t window) {
    auto process = state_->queryProcess(window);
    // The reply read here may have pulled the thread's events into xcb's queue, so the thread is
    // woken to handle them.
    state_->poke();
    return process;
}

bool X11ClipboardServer::handOverToManager(std::chrono::milliseconds bound, std::chrono::milliseconds quiet) {
    xcb_connection_t* connection = state_->connection;
    // A manager can only be given contents we own.
    if (!owns()) return false;
    auto manager =
        reply(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, state_->manager), nullptr));
    state_->poke();
    if (!manager || manager->owner == XCB_NONE) return false;

    // A window of its own for the answer: managers that watch the asking window take over
    // when it goes.
    const xcb_window_t asking = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, asking, state_->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    {
        std::lock_guard lock(state_->mutex);
        state_->handOverWindow = asking;
        state_->handOverAnswer = HandOverAnswer::none;
        state_->handOverRequests = 0;
        state_->handOverTargets.clear();
    }
    // No list of targets in the property: the manager keeps all of them.
    xcb_convert_selection(connection, asking, state_->manager, state_->saveTargets, state_->handOverProperty,
                          XCB_CURRENT_TIME);
    xcb_flush(connection);

    // Not every manager reports back, or asks at all (some copy the clipboard whenever it
    // changes instead): one that has asked for every target has it all, and a pause in the
    // requests tells that it has what it wanted. A manager that has begun asking may pause
    // longer between its reads on a busy machine (the readers of our last change come first).
    const auto start = Clock::now();
    auto lastChange = start;
    int seen = 0;
    bool stillFetching = false;
    {
        std::unique_lock lock(state_->mutex);
        for (;;) {
            if (state_->handOverAnswer != HandOverAnswer::none) break;
            const auto& asked = state_->handOverTargets;
            // False while nothing is served, for example after losing the clipboard during the
            // wait.
            const bool everyTarget = !state_->served.empty() &&
                                     std::all_of(state_->served.begin(), state_->served.end(), [&](const Served& type) {
                                         return std::find(asked.begin(), asked.end(), type.target) != asked.end();
                                     });
            if (everyTarget) break;
            const auto now = Clock::now();
            if (state_->handOverRequests != seen) {
                seen = state_->handOverRequests;
                lastChange = now;
            }
            // Example: with quiet at 300 ms, the wait ends 300 ms after start if no request comes.
            // Once requests begin, a pause of max(300 ms, fetchPause) ends it.
            if (now - lastChange >= (seen > 0 ? std::max(quiet, fetchPause) : quiet)) break;
            if (now - start >= bound) {
                stillFetching = true;
                break;
            }
            // Waits in 10 ms steps; a request or the manager's reply wakes it earlier.
            state_->changed.wait_for(lock, std::chrono::milliseconds(10));
        }
        // Cleared under the lock, so answer stops counting requests as the manager's.
        state_->handOverWindow = XCB_NONE;
    }
    if (stillFetching)
        SystemLog::write("[Tarnovel] the clipboard manager was still fetching the clipboard after %lld ms",
                         static_cast<long long>(bound.count()));
    xcb_destroy_window(connection, asking);
    xcb_flush(connection);
    // The manager has the contents: let go of the clipboard so that it serves them.
    release();
    return true;
}

void X11ClipboardServer::reclaimFrom(std::uint32_t byClientOf, std::chrono::milliseconds bound) {
    // The process is looked up before taking the lock, because processOf does a round trip.
    const std::optional<pid_t> process = processOf(byClientOf);
    std::lock_guard lock(state_->mutex);
    // The contents are a snapshot of `served`, or empty when we own nothing; the next perform
    // cancels the guard.
    state_->guard =
        Guard{byClientOf, process, Clock::now() + bound, state_->owned ? state_->served : std::vector<Served>{}};
}

}  // namespace tarnovel::platform
