#pragma once

#include "workflow/indicator_platform.hpp"

#include <QObject>
#include <QPointer>

#include <memory>

namespace tarnovel {

namespace platform {
class EscapeGrab;
class PressWatcher;
class X11Connection;
}  // namespace platform

class IndicatorPanel;

// The indicator on the X11 desktop: a panel window above all others that never takes the
// focus, Escape grabbed on the root window (or watched when another client holds it), and
// presses watched through XInput2 with our own synthetic keys left out.
class IndicatorX11Platform final : public QObject, public IndicatorPlatform {
    Q_OBJECT

public:
    // Over the process's X connection (none: no Escape and no press watching).
    IndicatorX11Platform();
    explicit IndicatorX11Platform(platform::X11Connection* connection);
    ~IndicatorX11Platform() override;

    void after(std::chrono::milliseconds delay, std::function<void()> work) override;
    IndicatorScreens screens() const override;

    void makePanel(IndicatorModel& model, std::function<void()> onClick) override;
    void movePanel(QPoint origin) override;
    void orderFront() override;
    void orderOut() override;
    bool isPanelVisible() const override;
    void setInteractive(bool interactive) override;

    bool grabEscape(std::function<void()> onEscape) override;
    void watchEscape(std::function<void()> onEscape) override;
    void releaseEscape() override;

    void watchPresses(std::function<void()> onPress) override;
    void stopWatchingPresses() override;

    // The panel window, once made (tests look at it).
    QWidget* panel() const;

private:
    platform::X11Connection* connection_;
    std::unique_ptr<IndicatorPanel> panel_;
    std::unique_ptr<platform::EscapeGrab> escapeGrab_;
    std::unique_ptr<platform::PressWatcher> escapeWatcher_;
    std::unique_ptr<platform::PressWatcher> pressWatcher_;
};

}  // namespace tarnovel
