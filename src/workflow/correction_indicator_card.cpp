#include "workflow/correction_indicator_card.hpp"

#include "workflow/indicator_model.hpp"
#include "workflow/indicator_placement.hpp"

#include <QPainter>

namespace tarnovel {

struct CorrectionIndicatorCard::Animations {};

CorrectionIndicatorCard::CorrectionIndicatorCard(const IndicatorModel& model, QWidget* parent)
    : QWidget(parent), model_(model), animations_(std::make_unique<Animations>()) {
    connect(&model_, &IndicatorModel::presentationChanged, this, qOverload<>(&QWidget::update));
    connect(&model_, &IndicatorModel::isOnScreenChanged, this, qOverload<>(&QWidget::update));
    connect(&model_, &IndicatorModel::canReportChanged, this, qOverload<>(&QWidget::update));
}

CorrectionIndicatorCard::~CorrectionIndicatorCard() = default;

QString CorrectionIndicatorCard::title(const IndicatorPresentation& presentation) {
    if (presentation.isWorking()) {
        return presentation.stage() == CorrectionStage::warmingUp ? tr("Warming up…") : tr("Correcting…");
    }
    switch (presentation.outcome().kind) {
    case CorrectionOutcome::Kind::failed: return presentation.outcome().title;
    case CorrectionOutcome::Kind::corrected: return tr("Done");
    case CorrectionOutcome::Kind::copied: return tr("Copied to clipboard");
    case CorrectionOutcome::Kind::unchanged: return tr("No changes needed");
    case CorrectionOutcome::Kind::cancelled: return tr("Cancelled");
    }
    return {};
}

QString CorrectionIndicatorCard::subtitle(const IndicatorPresentation& presentation) {
    if (presentation.isWorking()) return tr("Esc to cancel");
    if (presentation.outcome().kind == CorrectionOutcome::Kind::copied) return tr("Ctrl+V to paste it");
    return {};
}

QString CorrectionIndicatorCard::reportButtonLabel() { return tr("Report this correction"); }

void CorrectionIndicatorCard::setOpaque(bool opaque) {
    opaque_ = opaque;
    update();
}

void CorrectionIndicatorCard::finishAnimations() {}

void CorrectionIndicatorCard::paintEvent(QPaintEvent*) {
    if (!model_.isOnScreen()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card(IndicatorPlacement::cardInset, IndicatorPlacement::cardInset, IndicatorPlacement::cardSize.width(),
                      IndicatorPlacement::cardSize.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().window());
    painter.drawRoundedRect(card, 11, 11);
    painter.setPen(palette().windowText().color());
    painter.drawText(card.adjusted(38, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, title(model_.presentation()));
}

}  // namespace tarnovel
