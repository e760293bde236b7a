/*
 * Checks the class-name rule that recognises terminal windows, and checks that isTerminalWindow
 * answers false when it has no connection.
 */
#include "platform/x11/terminal_window.hpp"

#include <gtest/gtest.h>

namespace tarnovel::platform {
namespace {

TEST(TerminalWindow, TerminalsAreKnownByEitherPartOfTheirWindowClass) {
    struct Case {
        const char* instance;
        const char* className;
        bool terminal;
    };
    // A terminal name in either the instance or the class is enough, as the case with an empty
    // instance shows. A name that only begins like one is not enough, so the match is not a prefix
    // test.
    const Case cases[] = {
        {"xterm", "XTerm", true},
        {"gnome-terminal-server", "Gnome-terminal", true},
        {"konsole", "konsole", true},
        {"xfce4-terminal", "Xfce4-terminal", true},
        {"Alacritty", "Alacritty", true},
        {"kitty", "kitty", true},
        {"urxvt", "URxvt", true},
        {"", "XTerm", true},
        {"tarnovel-target-app", "tarnovel-target-app", false},
        {"Navigator", "firefox", false},
        {"xterminal-notes", "Notes", false},  // a name that only begins like one
        {"", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isTerminalClass(c.instance, c.className), c.terminal) << c.instance << "/" << c.className;
}

TEST(TerminalWindow, NoConnectionOrWindowIsNoTerminal) {
    // The window id 42 is arbitrary; the null connection alone makes the answer false.
    EXPECT_FALSE(isTerminalWindow(nullptr, 42));
}

}  // namespace
}  // namespace tarnovel::platform
