#pragma once

// What the test X clients share when they own or read a selection by hand: the requests the
// clipboard's own connections make.
#include "platform/clipboard/xcb_requests.hpp"

namespace tarnovel::testing {

using platform::xcb::intern;
using platform::xcb::notifyRequestor;

}  // namespace tarnovel::testing
