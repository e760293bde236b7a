#pragma once

#include <QColor>
#include <QPixmap>

// The small symbols of the report window, drawn in code so that they look the same under
// every icon theme (and where there is none).
namespace tarnovel::ReportSymbols {

// A pencil: the texts can be edited.
QPixmap pencil(int size, qreal devicePixelRatio, const QColor& colour);
// A crossed-out eye: the technical details are left out.
QPixmap eyeSlash(int size, qreal devicePixelRatio, const QColor& colour);
// A filled warning triangle with an exclamation mark.
QPixmap warning(int size, qreal devicePixelRatio, const QColor& colour);

}  // namespace tarnovel::ReportSymbols
