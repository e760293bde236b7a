#pragma once

#include <QString>

class QLabel;
class QWidget;

// The text styles the onboarding and settings windows share, relative to the desktop's font:
// body text as it is, a slightly smaller callout for explanations, a smaller caption, a bold
// headline and a larger bold title; secondary
// texts in the palette's muted colour. Labels that wrap grow in height rather than cut text.
namespace tarnovel::TextStyle {

enum class Role { body, callout, caption, headline, title };

// A new label in `role`; `secondary` mutes its colour; `wrap` makes it wrap to its width.
QLabel* label(const QString& text, Role role, bool secondary, bool wrap, QWidget* parent);
// Applies `role` and `secondary` to an existing label.
void apply(QLabel* label, Role role, bool secondary);

}  // namespace tarnovel::TextStyle
