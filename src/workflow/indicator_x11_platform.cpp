/*
 * Puts the indicator on the X11 desktop. The panel widget is made once, then moved, shown, hidden
 * and made interactive on request. Escape is either grabbed or passively watched through a press
 * watcher, never both, since each of those calls releases both first. A second press watcher
 * reports the user's clicks and keys, leaving out our own synthetic keys and clicks on the panel's
 * clickable area.
 */
#include "workflow/indicator_x11_platform.hpp"

#include "platform/x11/escape_grab.hpp"
#include "platform/x11/press_watcher.hpp"
#include "platform/x11/synthetic_event_ledger.hpp"
#include "platform/x11/x11_connection.hpp"
#include "workflow/indicator_panel.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tarnovel {

IndicatorX11Platform::IndicatorX11Platform() : IndicatorX11Platform(platform::X11Connection::shared()) {}

IndicatorX11Platform::IndicatorX11Platform(platform::X11Connection* connection) : connection_(connection) {}

IndicatorX11Platform::~IndicatorX11Platform() = default;

void IndicatorX11Platform::after(std::chrono::milliseconds delay, std::function<void()> work) {
    // The platform is the timer's context, so the work is dropped if the platform is destroyed
    // first.
    QTimer::singleShot(delay, this, std::move(work));
}

IndicatorScreens IndicatorX11Platform::screens() const {
    IndicatorScreens result;
    // Each screen keeps both its full and its available geometry; primary stays empty when Qt
    // reports no primary screen.
    for (QScreen* screen : QGuiApplication::screens()) result.screens.push_back({screen->geometry(), screen->availableGeometry()});
    if (QScreen* primary = QGuiApplication::primaryScreen())
        result.primary = IndicatorScreen{primary->geometry(), primary->availableGeometry()};
    return result;
}

void IndicatorX11Platform::makePanel(IndicatorModel& model, std::function<void()> onClick) {
    // Only the first call makes the panel; later calls keep the first model and click handler.
    if (panel_) return;
    panel_ = std::make_unique<IndicatorPanel>(model);
    panel_->onClick = std::move(onClick);
}

void IndicatorX11Platform::movePanel(QPoint origin) {
    if (panel_) panel_->move(origin);
}

void IndicatorX11Platform::orderFront() {
    if (panel_) panel_->orderFront();
}

void IndicatorX11Platform::orderOut() {
    if (panel_) panel_->hide();
}

bool IndicatorX11Platform::isPanelVisible() const { return panel_ && panel_->isVisible(); }

void IndicatorX11Platform::setInteractive(bool interactive) {
    if (panel_) panel_->setInteractive(interactive);
}

bool IndicatorX11Platform::grabEscape(std::function<void()> onEscape) {
    // Released first, so on failure neither a grab nor a watch is left and the caller can fall
    // back to watchEscape.
    releaseEscape();
    auto grab = std::make_unique<platform::EscapeGrab>(connection_, std::move(onEscape));
    if (!grab->held()) return false;
    escapeGrab_ = std::move(grab);
    return true;
}

void IndicatorX11Platform::watchEscape(std::function<void()> onEscape) {
    releaseEscape();
    if (connection_ == nullptr) return;
    // The keycode is looked up once and captured, so each press compares two numbers.
    const auto escape = XKeysymToKeycode(connection_->display(), XK_Escape);
    escapeWatcher_ = std::make_unique<platform::PressWatcher>([escape, onEscape](const platform::Press& press) {
        if (press.kind == platform::Press::Kind::key && press.detail == escape) onEscape();
    });
}

void IndicatorX11Platform::releaseEscape() {
    escapeGrab_.reset();
    escapeWatcher_.reset();
}

void IndicatorX11Platform::watchPresses(std::function<void()> onPress) {
    stopWatchingPresses();
    // The watcher's callback checks this pointer so that it does nothing once the platform is
    // gone.
    QPointer<IndicatorX11Platform> self(this);
    pressWatcher_ = std::make_unique<platform::PressWatcher>([self, onPress](const platform::Press& press) {
        if (!self) return;
        if (press.kind == platform::Press::Kind::key) {
            // Our own paste is no user's press.
            if (platform::SyntheticEventLedger::shared().consume(press.detail, true)) return;
        } else {
            // X buttons 1 and 3 are the left and right buttons; the middle button and the wheel's
            // 4 and 5 go unreported.
            if (press.detail != 1 && press.detail != 3) return;  // only left and right clicks
            // A click on the report button is the panel's own.
            if (self->panel_ && self->panel_->isVisible() && self->panel_->isInteractive() &&
                IndicatorPlacement::clickable.contains(self->panel_->mapFromGlobal(QCursor::pos())))
                return;
        }
        onPress();
    });
}

void IndicatorX11Platform::stopWatchingPresses() { pressWatcher_.reset(); }

QWidget* IndicatorX11Platform::panel() const { return panel_.get(); }

}  // namespace tarnovel
