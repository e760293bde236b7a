#pragma once

#include <functional>
#include <string>

// Whether the program can run here: Tarnovel's shortcut, synthetic keys and clipboard are
// X11's, so it needs an X display it can open. Asked before Qt is, so that a start without
// one ends with a sentence saying what is needed instead of Qt's abort.
namespace tarnovel::DisplayCheck {

struct Session {
    std::string display;         // $DISPLAY
    std::string waylandDisplay;  // $WAYLAND_DISPLAY
    std::string sessionType;     // $XDG_SESSION_TYPE

    static Session fromEnvironment();
};

struct Result {
    bool usable = false;
    std::string problem;  // one sentence, when not usable
    std::string warning;  // a usable display with a limit worth logging
};

// `canOpen` tries to open the named X display.
Result check(const Session& session, const std::function<bool(const std::string& display)>& canOpen);
// The process's session, opened with Xlib.
Result check();

}  // namespace tarnovel::DisplayCheck
