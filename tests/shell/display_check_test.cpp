/*
 * Checks DisplayCheck::check against a table of sessions, each giving a display, a Wayland display
 * and a session type. A fake opener stands in for opening the display. Each case states whether
 * the session is usable, the exact problem text and whether a warning is expected.
 */
#include "shell/display_check.hpp"

#include <gtest/gtest.h>

namespace tarnovel {
namespace {

TEST(DisplayCheck, OnlyAnX11DisplayThatOpensIsUsable) {
    const struct {
        const char* name;
        DisplayCheck::Session session;
        bool opens;
        bool usable;
        std::string problem;
        bool warns;
    } cases[] = {
        {"x11", {":0", "", "x11"}, true, true, "", false},
        {"no display", {"", "", "tty"}, false, false,
         "Tarnovel needs an X11 session: no X display is set (DISPLAY is empty).", false},
        {"wayland without XWayland", {"", "wayland-0", "wayland"}, false, false,
         "Tarnovel needs an X11 session: this Wayland session offers no X display (XWayland), which the shortcut "
         "and the paste need.",
         false},
        {"a display that does not answer", {":7", "", "x11"}, false, false,
         "Tarnovel needs an X11 session: the X display :7 cannot be opened.", false},
        {"wayland with XWayland", {":1", "wayland-0", "wayland"}, true, true, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string asked;
        // The opener records the display name it was asked for and answers with the case's
        // outcome, so no real X server is needed.
        const DisplayCheck::Result result = DisplayCheck::check(c.session, [&](const std::string& display) {
            asked = display;
            return c.opens;
        });
        EXPECT_EQ(result.usable, c.usable);
        EXPECT_EQ(result.problem, c.problem);
        EXPECT_EQ(!result.warning.empty(), c.warns);
        // When DISPLAY is set, check must have tried to open exactly that name. When it is empty,
        // the recorded name is not checked.
        if (!c.session.display.empty()) EXPECT_EQ(asked, c.session.display);
    }
}

}  // namespace
}  // namespace tarnovel
