#pragma once

#include "platform/x11/key_combination.hpp"

struct _XDisplay;

namespace tarnovel::testing {

// A second client of the X server (its own connection): it holds key combinations as another
// application would, and tells whether a combination is free.
class OtherXClient final {
public:
    OtherXClient();
    ~OtherXClient();
    OtherXClient(const OtherXClient&) = delete;
    OtherXClient& operator=(const OtherXClient&) = delete;

    bool connected() const { return display_ != nullptr; }
    // Holds `combination` on the root window; false when someone else already does.
    bool grab(const platform::KeyCombination& combination);
    void ungrab(const platform::KeyCombination& combination);
    // Whether nobody holds `combination` (checked by holding it for a moment).
    bool isFree(const platform::KeyCombination& combination);

private:
    _XDisplay* display_;
};

}  // namespace tarnovel::testing
