/*
 * Places and surfaces shell windows. One helper centres a window in its screen's available area
 * and leaves it where it is when it has no screen. The other helper shows, raises and activates
 * it.
 */
#include "shell/window_presentation.hpp"

#include <QRect>
#include <QScreen>
#include <QWidget>

namespace tarnovel::WindowPresentation {

void centreOnItsScreen(QWidget& window) {
    if (auto* screen = window.screen()) {
        const QRect area = screen->availableGeometry();
        window.move(area.center() - window.rect().center());
    }
}

void bringToFront(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace tarnovel::WindowPresentation
