#pragma once

#include "workflow/correction_outcome.hpp"

#include <QColor>
#include <QPointF>

class QPainter;

namespace tarnovel {

// The card's symbols, drawn in code at the size of a 16 × 16 icon frame.
namespace IndicatorSymbols {

// The outcome's tint; `secondary` for the outcomes drawn in the secondary style.
QColor tint(CorrectionOutcome::Kind kind, const QColor& secondary);

// The outcome's symbol centred on `centre`: a filled circle (a clipboard for `copied`) in
// `tint` with its mark cut out in `mark`.
void drawOutcome(QPainter& painter, QPointF centre, CorrectionOutcome::Kind kind, const QColor& tint, const QColor& mark);

// The indeterminate spinner: twelve spokes, the brightest at `phase` (0 to 11).
void drawSpinner(QPainter& painter, QPointF centre, int phase, const QColor& color);
inline constexpr int spinnerSpokes = 12;

// The report button's flag.
void drawFlag(QPainter& painter, QPointF centre, const QColor& color);

}  // namespace IndicatorSymbols
}  // namespace tarnovel
