#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// The small symbols of the onboarding and settings windows, drawn in code so that they look
// the same under every desktop theme: the status marks and the four tab symbols.
namespace tarnovel::Symbols {

inline const QColor green{0x2e, 0x9d, 0x3e};
inline const QColor orange{0xf0, 0x8a, 0x24};

enum class Status { checkmark, exclamation, warning };
// A filled circle (a triangle for warning) with a white mark, `size` points square.
QPixmap status(Status status, const QColor& tint, int size, qreal devicePixelRatio);

enum class Tab { general, shortcut, permissions, model };
// Outline symbols in `color`: a gear, a keyboard, a shield with a lock, an arrow in a circle.
QIcon tab(Tab tab, const QColor& color);

// The application's mark as the icon of its windows (title bar, task switcher).
const QIcon& windowIcon();

}  // namespace tarnovel::Symbols
