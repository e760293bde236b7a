/*
 * Shows the model store's state as a widget built once in the constructor: a drawn icon, a
 * headline, a progress bar, a detail caption and one button. Each stateChanged signal reruns
 * rebuild, which refills these parts and shows or hides them. A click goes to act, which asks the
 * store to retry or to start the download; the store's next state change then redraws the view.
 */
#include "models/model_status_view.hpp"

#include "models/model_status_text.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tarnovel {
namespace {

constexpr int iconSize = 18;
// The bar runs from 0 to this value and shows received/total scaled to it, so no byte count ever
// reaches the bar: 409'075'960 of 818'151'921 bytes shows as 500.
constexpr int progressScale = 1000;  // QProgressBar counts in int; byte counts need not fit

// The icons are drawn here so that they look the same under every desktop theme.
QPixmap drawIcon(ModelStatusView::Icon icon, const QColor& tint, qreal scale) {
    // The pixmap holds scale times the device pixels but reports that ratio, so the painter works
    // on the 18-unit logical grid and the icon stays sharp on high-density screens.
    QPixmap pixmap(QSize(iconSize, iconSize) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(1.5, 1.5, iconSize - 3, iconSize - 3);
    // Only the outline icon draws a ring in the tint; the others fill the disk with the tint and
    // draw their mark in white over it.
    const bool filled = icon != ModelStatusView::Icon::downloadOutline;
    const QColor mark = filled ? QColor(Qt::white) : tint;
    if (filled) {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
    } else {
        p.setPen(QPen(tint, 1.5));
        p.setBrush(Qt::NoBrush);
    }
    p.drawEllipse(circle);
    p.setPen(QPen(mark, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const qreal c = iconSize / 2.0;
    switch (icon) {
        case ModelStatusView::Icon::downloadFilled:
        case ModelStatusView::Icon::downloadOutline:
            p.drawLine(QPointF(c, 5), QPointF(c, 12.5));
            p.drawPolyline(QPolygonF({QPointF(c - 3.5, 9.5), QPointF(c, 13), QPointF(c + 3.5, 9.5)}));
            break;
        case ModelStatusView::Icon::checkmark:
            p.drawPolyline(QPolygonF({QPointF(5.5, 9.5), QPointF(8, 12), QPointF(12.5, 6.5)}));
            break;
        case ModelStatusView::Icon::exclamation:
            p.drawLine(QPointF(c, 5), QPointF(c, 10));
            p.drawPoint(QPointF(c, 13));
            break;
    }
    return pixmap;
}

}  // namespace

ModelStatusView::ModelStatusView(ModelStore& store, QString displayName, QWidget* parent)
    : QWidget(parent), store_(store), displayName_(std::move(displayName)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    iconLabel_ = new QLabel(this);
    iconLabel_->setObjectName("icon");
    headline_ = new QLabel(this);
    headline_->setObjectName("headline");
    row->addWidget(iconLabel_, 0, Qt::AlignVCenter);
    row->addWidget(headline_, 1, Qt::AlignVCenter);
    column->addLayout(row);

    progress_ = new QProgressBar(this);
    progress_->setObjectName("progress");
    progress_->setTextVisible(false);
    column->addWidget(progress_);

    detail_ = new QLabel(this);
    detail_->setObjectName("detail");
    detail_->setWordWrap(true);
    detail_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    QFont caption = detail_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    detail_->setFont(caption);
    detail_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(detail_);

    action_ = new QPushButton(this);
    action_->setObjectName("action");
    column->addWidget(action_, 0, Qt::AlignLeft);
    connect(action_, &QPushButton::clicked, this, &ModelStatusView::act);

    // Connects before reading the current state, then draws that state once, so the view shows the
    // right state from the start and follows every later change.
    connect(&store_, &ModelStore::stateChanged, this, &ModelStatusView::rebuild);
    rebuild(store_.state());
}

void ModelStatusView::rebuild(const ModelState& storeState) {
    using Kind = ModelState::Kind;
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor green(0x2e, 0x9d, 0x3e);
    // A build without a model download corrects all the same: it shows that from the start, as
    // a working state, and never a Download button that could only fail.
    const bool withoutModel = !store_.downloadConfigured() &&
                              (storeState.is(Kind::absent) ||
                               (storeState.is(Kind::failed) && storeState.error().kind == ModelError::Kind::notConfigured));
    if (withoutModel) {
        icon_ = Icon::checkmark;
        tint_ = green;
        iconLabel_->setPixmap(drawIcon(icon_, tint_, devicePixelRatioF()));
        headline_->setText(ModelStatusText::withoutModelHeadline());
        progress_->setVisible(false);
        detail_->setText(ModelStatusText::withoutModelDetail());
        detail_->setVisible(true);
        action_->setVisible(false);
        return;
    }
    const ModelState& state = storeState;
    switch (state.kind()) {
        case Kind::downloading: icon_ = Icon::downloadFilled; tint_ = accent; break;
        case Kind::ready: icon_ = Icon::checkmark; tint_ = green; break;
        case Kind::failed: icon_ = Icon::exclamation; tint_ = QColor(0xf0, 0x8a, 0x24); break;
        case Kind::absent: icon_ = Icon::downloadOutline; tint_ = accent; break;
        case Kind::verifying: icon_ = Icon::downloadFilled; tint_ = accent; break;
    }
    iconLabel_->setPixmap(drawIcon(icon_, tint_, devicePixelRatioF()));
    headline_->setText(ModelStatusText::headline(state));

    // The bar shows only while downloading or verifying; verifying sets the range 0..0, which
    // QProgressBar draws as a busy indicator.
    progress_->setVisible(state.is(Kind::downloading) || state.is(Kind::verifying));
    if (state.is(Kind::downloading)) {
        const auto& d = state.download();
        // A total below 1 is treated as 1, and the ratio is clamped to 0..1, so the bar never runs
        // backwards past 0 or beyond full.
        const double total = d.total < 1 ? 1.0 : double(d.total);
        progress_->setRange(0, progressScale);
        progress_->setValue(int(std::lround(std::clamp(double(d.received) / total, 0.0, 1.0) * progressScale)));
    } else if (state.is(Kind::verifying)) {
        progress_->setRange(0, 0);  // indeterminate
    }

    const bool failed = state.is(Kind::failed);
    // The detail is shown only for a failure; in other states it is hidden and its old text is not
    // cleared.
    detail_->setVisible(failed);
    if (failed) detail_->setText(ModelStatusText::detail(state.error(), displayName_));

    if (state.is(Kind::absent)) {
        action_->setText(tr("Download"));
        action_->setVisible(true);
    } else if (failed && state.error().kind != ModelError::Kind::notConfigured) {
        action_->setText(tr("Try Again"));
        action_->setVisible(true);
    } else {
        action_->setVisible(false);
    }
}

// Chooses by the store's current state, not by the button text. A failure goes through tryAgain,
// which resets to absent first; any other state calls startDownloadIfNeeded, which does nothing
// unless the state is absent or failed.
void ModelStatusView::act() {
    if (store_.state().is(ModelState::Kind::failed))
        store_.tryAgain();
    else
        store_.startDownloadIfNeeded();
}

}  // namespace tarnovel
