/*
 * Sets label fonts relative to the parent's font, or the label's own when it has no parent. apply
 * changes size or weight by role, and label creates, styles and aligns a new label.
 */
#include "shell/settings_text_style.hpp"

#include <QLabel>
#include <QSizePolicy>

namespace tarnovel::TextStyle {

void apply(QLabel* label, Role role, bool secondary) {
    QFont font = label->parentWidget() ? label->parentWidget()->font() : label->font();
    // A pixel-sized font reports a point size of −1; 10 is then the base, so a caption becomes 8.5
    // points.
    const double base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    switch (role) {
        case Role::body: break;
        case Role::callout: font.setPointSizeF(base * 0.92); break;
        case Role::caption: font.setPointSizeF(base * 0.85); break;
        case Role::headline: font.setBold(true); break;
        case Role::title: font.setPointSizeF(base * 1.4); font.setBold(true); break;
    }
    label->setFont(font);
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
}

QLabel* label(const QString& text, Role role, bool secondary, bool wrap, QWidget* parent) {
    auto* created = new QLabel(text, parent);
    apply(created, role, secondary);
    created->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (wrap) created->setWordWrap(true);
    return created;
}

}  // namespace tarnovel::TextStyle
