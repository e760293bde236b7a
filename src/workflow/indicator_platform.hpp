#pragma once

#include "workflow/indicator_placement.hpp"

#include <QPoint>

#include <chrono>
#include <functional>

namespace tarnovel {

class IndicatorModel;

// What the indicator needs of the desktop. The X11 form draws a real panel; tests use a fake
// with a clock of their own. Every callback runs on the main thread.
class IndicatorPlatform {
public:
    virtual ~IndicatorPlatform() = default;

    // Runs `work` after `delay` (zero: in a later turn of the event loop). Never cancelled:
    // the work checks itself whether it is still current.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> work) = 0;

    virtual IndicatorScreens screens() const = 0;

    // Makes the panel (once) over `model`; `onClick` runs for a click on the report button.
    virtual void makePanel(IndicatorModel& model, std::function<void()> onClick) = 0;
    // Puts the panel's top-left corner at `origin` (root coordinates).
    virtual void movePanel(QPoint origin) = 0;
    // Shows the panel above other windows without taking the focus.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual bool isPanelVisible() const = 0;
    // Interactive: the report button's clickable rectangle takes clicks. Otherwise every
    // click passes through the panel to the windows below.
    virtual void setInteractive(bool interactive) = 0;

    // Takes Escape for us alone, so that it reaches no other application; `onEscape` runs
    // for each press. False when it cannot be taken (another client holds it).
    virtual bool grabEscape(std::function<void()> onEscape) = 0;
    // Watches Escape without taking it (the press also reaches the application in front).
    virtual void watchEscape(std::function<void()> onEscape) = 0;
    // Ends the grab or the watching, whichever is in place.
    virtual void releaseEscape() = 0;

    // Watches key presses and left or right button presses anywhere, except our own
    // synthetic keys and clicks on the interactive report button; `onPress` runs for each.
    virtual void watchPresses(std::function<void()> onPress) = 0;
    virtual void stopWatchingPresses() = 0;
};

}  // namespace tarnovel
