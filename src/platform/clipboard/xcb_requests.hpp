#pragma once

// The small XCB requests that the clipboard's two X connections (the reader's and the server's)
// both make, and that the tests' own selection owners make too.
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace tarnovel::platform::xcb {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* value) {
    return Reply<T>(value, &std::free);
}

// The atom of `name`; with `onlyIfExists`, none when no client has made it yet.
inline xcb_atom_t intern(xcb_connection_t* connection, std::string_view name, bool onlyIfExists = false) {
    const auto cookie = xcb_intern_atom(connection, onlyIfExists ? 1 : 0, static_cast<uint16_t>(name.size()), name.data());
    auto answer = reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return answer ? answer->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Tells the requestor its answer stands in `property`, or that there is none (XCB_ATOM_NONE).
inline void notifyRequestor(xcb_connection_t* connection, const xcb_selection_request_event_t& request,
                            xcb_atom_t property) {
    xcb_selection_notify_event_t notify;
    std::memset(&notify, 0, sizeof notify);
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
}

// Whether the X server tells which process a client is (the X-Resource extension).
inline bool tellsProcesses(xcb_connection_t* connection) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_res_id);
    return extension != nullptr && extension->present;
}

// The process of the client that made `window`, as the X server knows it; none where it cannot
// tell (check tellsProcesses first).
inline std::optional<pid_t> processOfWindow(xcb_connection_t* connection, std::uint32_t window) {
    if (window == 0) return std::nullopt;
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto answer = reply(xcb_res_query_client_ids_reply(connection, xcb_res_query_client_ids(connection, 1, &spec), nullptr));
    if (!answer) return std::nullopt;
    for (auto it = xcb_res_query_client_ids_ids_iterator(answer.get()); it.rem > 0; xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
            xcb_res_client_id_value_value_length(it.data) >= 1)
            return static_cast<pid_t>(*xcb_res_client_id_value_value(it.data));
    }
    return std::nullopt;
}

}  // namespace tarnovel::platform::xcb
