#pragma once

class QWidget;

// How the shell's presenters put their windows in front of the user.
namespace tarnovel::WindowPresentation {

// Centres a newly made window in the available area of its screen.
void centreOnItsScreen(QWidget& window);
// Shows the window, raises it and asks the window manager to activate it.
void bringToFront(QWidget& window);

}  // namespace tarnovel::WindowPresentation
