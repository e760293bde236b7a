/*
 * Builds the indicator's top-level window: the card drawn over the whole panel, plus a hidden
 * report target on the clickable rectangle. Clicks reach `onClick` through the target's clicked
 * signal or the panel's own press handler, each only while interactive. While interactive, the X
 * input shape gives the window just the clickable rectangle, and otherwise none. `orderFront`
 * picks the card's look from the compositor state, shows and raises the panel, then sets the
 * shape.
 */
#include "workflow/indicator_panel.hpp"

#include "platform/x11/compositor_check.hpp"
#include "platform/x11/input_shape.hpp"
#include "workflow/correction_indicator_card.hpp"
#include "workflow/indicator_placement.hpp"
#include "workflow/indicator_report_target.hpp"

#include <QGuiApplication>
#include <QMouseEvent>

#include <cmath>

#include <X11/Xlib.h>

namespace tarnovel {

namespace {

// Null without an application or outside X11; applyLook then keeps the card translucent.
_XDisplay* qtDisplay() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->display() : nullptr;
}

}  // namespace

IndicatorPanel::IndicatorPanel(IndicatorModel& model)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::X11BypassWindowManagerHint),
      card_(new CorrectionIndicatorCard(model, this)),
      reportTarget_(new IndicatorReportTarget(this)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    // A visual with alpha, so the corners and the shadow can be clear under a compositor.
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(IndicatorPlacement::panelSize);
    card_->setGeometry(rect());
    // The card only draws, so presses fall through it to the report target and the panel.
    card_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The panel is never the active window; its button's tooltip shows all the same.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    reportTarget_->setGeometry(IndicatorPlacement::clickable);
    reportTarget_->hide();
    connect(reportTarget_, &QAbstractButton::clicked, this, [this] {
        if (interactive_ && onClick) onClick();
    });
}

IndicatorPanel::~IndicatorPanel() = default;

void IndicatorPanel::setInteractive(bool interactive) {
    if (interactive == interactive_) return;
    interactive_ = interactive;
    reportTarget_->setVisible(interactive);
    // A hidden panel is reshaped in orderFront; a visible one must be reshaped now for the change
    // to take effect.
    if (isVisible()) applyInputShape();
}

void IndicatorPanel::orderFront() {
    applyLook();
    show();
    raise();
    applyInputShape();
}

void IndicatorPanel::applyInputShape() {
    std::vector<platform::ShapeRect> rects;
    if (interactive_) {
        const qreal ratio = devicePixelRatioF();
        const QRect clickable = IndicatorPlacement::clickable;
        // The shape is in device pixels: at ratio 1.5, x 249 becomes floor(373.5) = 373, and width
        // 36 becomes 54.
        rects.push_back({int(std::floor(clickable.x() * ratio)), int(std::floor(clickable.y() * ratio)),
                         int(std::ceil(clickable.width() * ratio)), int(std::ceil(clickable.height() * ratio))});
    }
    // The list stays empty while not interactive.
    platform::setInputShape(qtDisplay(), winId(), rects);
}

void IndicatorPanel::applyLook() {
    // Looked at each time the panel comes up: a compositor may have started or stopped.
    _XDisplay* display = qtDisplay();
    card_->setOpaque(display != nullptr && !platform::compositorRunning(display, DefaultScreen(display)));
}

void IndicatorPanel::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (interactive_ && IndicatorPlacement::clickable.contains(event->position().toPoint()) && onClick) onClick();
}

}  // namespace tarnovel
