#include "workflow/correction_indicator_card.hpp"

#include "workflow/indicator_model.hpp"
#include "workflow/indicator_placement.hpp"
#include "workflow/indicator_springs.hpp"
#include "workflow/indicator_symbols.hpp"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tarnovel {

namespace {

constexpr qreal cornerRadius = 11;
constexpr int padding = 12;
constexpr int iconSize = 16;
constexpr int spacing = 10;
constexpr int titlePixels = 12;
constexpr int subtitlePixels = 10;
constexpr int spinnerStep = 1000 / IndicatorSymbols::spinnerSpokes;  // one turn a second

QRectF cardRect() {
    return {qreal(IndicatorPlacement::cardInset), qreal(IndicatorPlacement::cardInset),
            qreal(IndicatorPlacement::cardSize.width()), qreal(IndicatorPlacement::cardSize.height())};
}

qreal lerp(qreal from, qreal to, qreal t) { return from + (to - from) * t; }

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(std::clamp(color.alphaF() * alpha, 0.0, 1.0));
    return color;
}

// A blurred rounded rectangle in black, the card's shadow (blur radius 10): three box blurs
// of its alpha approximate a Gaussian.
QImage shadowImage(QSizeF card, qreal radius, int blur) {
    const int pad = blur * 2;
    QImage image(QSize(int(card.width()) + 2 * pad, int(card.height()) + 2 * pad), QImage::Format_Alpha8);
    image.fill(0);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(QRectF(pad, pad, card.width(), card.height()), radius, radius);
    }
    const int w = image.width(), h = image.height();
    const int box = std::max(1, blur / 3);
    std::vector<int> line(std::max(w, h));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < w; ++x) line[x] = row[x];
            for (int x = 0; x < w; ++x) {
                int sum = 0, n = 0;
                for (int k = std::max(0, x - box); k <= std::min(w - 1, x + box); ++k, ++n) sum += line[k];
                row[x] = uchar(sum / n);
            }
        }
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y) line[y] = image.scanLine(y)[x];
            for (int y = 0; y < h; ++y) {
                int sum = 0, n = 0;
                for (int k = std::max(0, y - box); k <= std::min(h - 1, y + box); ++k, ++n) sum += line[k];
                image.scanLine(y)[x] = uchar(sum / n);
            }
        }
    }
    return image;
}

}  // namespace

struct CorrectionIndicatorCard::Animations {
    // 0 hidden (90 %, clear, 5 lower) to 1 on screen.
    QVariantAnimation presence;
    // 0 shows `previous`, 1 the model's presentation.
    QVariantAnimation swap;
    // The report button's opacity.
    QVariantAnimation button;
    QTimer spinner;
    int spinnerPhase = 0;
    IndicatorPresentation previous;
    QImage shadow;
};

namespace {

void animateTo(QVariantAnimation& animation, qreal to, const QEasingCurve& curve, std::chrono::milliseconds duration) {
    const qreal from = animation.currentValue().isValid() ? animation.currentValue().toReal() : to;
    animation.stop();
    animation.setStartValue(from);
    animation.setEndValue(to);
    animation.setEasingCurve(curve);
    animation.setDuration(int(duration.count()));
    animation.start();
}

void jump(QVariantAnimation& animation, qreal to) {
    animation.stop();
    animation.setStartValue(to);
    animation.setEndValue(to);
    animation.setDuration(1);
    animation.setCurrentTime(1);
}

qreal value(const QVariantAnimation& animation) { return animation.currentValue().toReal(); }

}  // namespace

CorrectionIndicatorCard::CorrectionIndicatorCard(const IndicatorModel& model, QWidget* parent)
    : QWidget(parent), model_(model), animations_(std::make_unique<Animations>()) {
    Animations& a = *animations_;
    a.previous = model_.presentation();
    // The card may be made for a presentation already under way: it starts hidden (so that
    // its entry animates) but with the model's content and report button.
    jump(a.presence, 0);
    jump(a.swap, 1);
    jump(a.button, model_.canReport() ? 1 : 0);
    a.shadow = shadowImage(IndicatorPlacement::cardSize, cornerRadius, 10);
    for (QVariantAnimation* animation : {&a.presence, &a.swap, &a.button}) {
        connect(animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
    connect(&a.presence, &QVariantAnimation::valueChanged, this, [this] { updateMask(); });
    connect(&a.swap, &QVariantAnimation::finished, this, [this] { updateSpinner(); });
    a.spinner.setInterval(spinnerStep);
    connect(&a.spinner, &QTimer::timeout, this, [this] {
        animations_->spinnerPhase = (animations_->spinnerPhase + 1) % IndicatorSymbols::spinnerSpokes;
        update();
    });

    connect(&model_, &IndicatorModel::isOnScreenChanged, this, [this] {
        animateTo(animations_->presence, model_.isOnScreen() ? 1 : 0, IndicatorSprings::enter(),
                  IndicatorSprings::enterDuration());
        updateSpinner();
    });
    connect(&model_, &IndicatorModel::presentationChanged, this, [this] {
        Animations& a = *animations_;
        const IndicatorPresentation before = shownPresentation_;
        shownPresentation_ = model_.presentation();
        if (!model_.isOnScreen()) {
            // A card that is not on screen shows nothing to fade from: what it showed before
            // (a failure of the last run) must not flash up as the next run's card comes in.
            a.previous = shownPresentation_;
            jump(a.swap, 1);
            updateSpinner();
            return;
        }
        // What is on screen now becomes the starting point of the cross-fade.
        a.previous = value(a.swap) < 0.5 ? a.previous : before;
        jump(a.swap, 0);
        animateTo(a.swap, 1, IndicatorSprings::swap(), IndicatorSprings::swapDuration());
        updateSpinner();
    });
    connect(&model_, &IndicatorModel::canReportChanged, this, [this] {
        animateTo(animations_->button, model_.canReport() ? 1 : 0, IndicatorSprings::swap(), IndicatorSprings::swapDuration());
        setAccessibleDescription(model_.canReport() ? reportButtonLabel() : QString());
    });
    shownPresentation_ = model_.presentation();
    if (model_.isOnScreen()) {
        animateTo(a.presence, 1, IndicatorSprings::enter(), IndicatorSprings::enterDuration());
        updateSpinner();
    }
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
    if (presentation.outcome().kind == CorrectionOutcome::Kind::copied) {
        // Terminals take Ctrl+V as a control character. The result is also the primary
        // selection, which Shift+Insert pastes in every terminal, xterm's included.
        return presentation.outcome().toTerminal ? tr("Shift+Insert to paste it") : tr("Ctrl+V to paste it");
    }
    return {};
}

QString CorrectionIndicatorCard::reportButtonLabel() { return tr("Report this correction"); }

QFont CorrectionIndicatorCard::titleFont(QFont base) {
    base.setPixelSize(titlePixels);
    base.setWeight(QFont::Medium);
    return base;
}

QFont CorrectionIndicatorCard::subtitleFont(QFont base) {
    base.setPixelSize(subtitlePixels);
    base.setWeight(QFont::Normal);
    return base;
}

qreal CorrectionIndicatorCard::textRoom(bool withReportButton) {
    const QRectF card = cardRect();
    const qreal left = card.x() + padding + iconSize + spacing;
    const qreal right = withReportButton ? QRectF(IndicatorPlacement::reportButton).left() - spacing
                                         : card.right() - padding;
    return right - left;
}

void CorrectionIndicatorCard::setOpaque(bool opaque) {
    opaque_ = opaque;
    updateMask();
    update();
}

void CorrectionIndicatorCard::finishAnimations() {
    Animations& a = *animations_;
    jump(a.presence, model_.isOnScreen() ? 1 : 0);
    jump(a.swap, 1);
    jump(a.button, model_.canReport() ? 1 : 0);
    a.previous = model_.presentation();
    updateMask();
    update();
}

void CorrectionIndicatorCard::holdSwapAt(qreal progress) {
    QVariantAnimation& swap = animations_->swap;
    if (swap.state() == QAbstractAnimation::Stopped) return;
    swap.pause();
    swap.setCurrentTime(int(std::lround(std::clamp(progress, 0.0, 1.0) * swap.duration())));
    update();
}

QTransform CorrectionIndicatorCard::presenceTransform() const {
    const qreal p = value(animations_->presence);
    const QPointF centre = cardRect().center();
    QTransform transform;
    transform.translate(centre.x(), centre.y() + 5 * (1 - p));
    const qreal scale = 0.9 + 0.1 * p;
    transform.scale(scale, scale);
    transform.translate(-centre.x(), -centre.y());
    return transform;
}

void CorrectionIndicatorCard::updateMask() {
    QWidget* panel = window();
    if (panel == nullptr || panel == this) return;
    if (!opaque_) {
        panel->clearMask();
        return;
    }
    // Without a compositor the window itself takes the card's shape as it moves and scales;
    // it cannot fade, so a leaving card vanishes once it is nearly clear.
    const qreal p = value(animations_->presence);
    QPainterPath path;
    if (p > 0.05) path.addRoundedRect(presenceTransform().mapRect(cardRect()), cornerRadius, cornerRadius);
    const QRegion region(path.toFillPolygon().toPolygon());
    panel->setMask(region.isEmpty() ? QRegion(0, 0, 1, 1) : region);
}

void CorrectionIndicatorCard::updateSpinner() {
    // It turns only while it can be seen: on a working card, or while it fades out.
    const bool seen = model_.isOnScreen() && (model_.presentation().isWorking() ||
                                              animations_->swap.state() == QAbstractAnimation::Running);
    if (seen && !animations_->spinner.isActive()) animations_->spinner.start();
    if (!seen) animations_->spinner.stop();
}

void CorrectionIndicatorCard::paintEvent(QPaintEvent*) {
    const Animations& a = *animations_;
    const qreal p = value(a.presence);
    if (p <= 0.001 && !model_.isOnScreen()) return;
    const qreal presenceOpacity = opaque_ ? 1.0 : std::clamp(p, 0.0, 1.0);
    const qreal s = std::clamp(value(a.swap), 0.0, 1.0);
    const qreal buttonOpacity = std::clamp(value(a.button), 0.0, 1.0);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setTransform(presenceTransform());
    painter.setOpacity(presenceOpacity);

    const QRectF card = cardRect();
    const QColor base = palette().color(QPalette::Window);
    const QColor text = palette().color(QPalette::WindowText);
    const QColor secondary = withAlpha(text, 0.55);
    const bool dark = base.lightnessF() < 0.5;

    // Shadow, translucent fill, hairline edge.
    if (!opaque_) {
        QImage shadow(a.shadow.size(), QImage::Format_ARGB32_Premultiplied);
        shadow.fill(Qt::transparent);
        {
            QPainter tinted(&shadow);
            tinted.drawImage(0, 0, a.shadow);
            tinted.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tinted.fillRect(shadow.rect(), QColor(0, 0, 0, int(0.22 * 255)));
        }
        const int pad = (a.shadow.width() - IndicatorPlacement::cardSize.width()) / 2;
        painter.drawImage(QPointF(card.x() - pad, card.y() - pad + 3), shadow);
    }
    QColor fill = dark ? base.lighter(115) : base.lighter(106);
    fill.setAlphaF(opaque_ ? 1.0 : 0.92);
    if (opaque_) {
        // The window's shape cuts the card out, without smoothing: every pixel inside it is
        // the card's, or its half-covered edge pixels would show dark.
        painter.save();
        painter.resetTransform();
        painter.fillRect(rect(), fill);
        painter.restore();
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(card, cornerRadius, cornerRadius);
    painter.setBrush(Qt::NoBrush);
    if (opaque_) {
        // Without a compositor there is no shadow to lift the card off the page below: a
        // firm one-pixel edge inside the window's shape keeps it apart from a white or a
        // black page alike.
        painter.setPen(QPen(withAlpha(text, dark ? 0.45 : 0.38), 1.0));
        painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
    } else {
        painter.setPen(QPen(withAlpha(text, dark ? 0.22 : 0.16), 0.5));
        painter.drawRoundedRect(card.adjusted(0.25, 0.25, -0.25, -0.25), cornerRadius - 0.25, cornerRadius - 0.25);
    }
    QColor mark = fill;
    mark.setAlphaF(1.0);

    const IndicatorPresentation& now = model_.presentation();
    const IndicatorPresentation& before = s >= 1 ? now : a.previous;

    // Icon: the spinner shrinks and fades as the outcome's symbol grows in.
    const QPointF iconCentre(card.x() + padding + iconSize / 2.0, card.center().y());
    const auto spinnerLook = [](const IndicatorPresentation& pr) { return pr.isWorking() ? 1.0 : 0.0; };
    const qreal spinner = lerp(spinnerLook(before), spinnerLook(now), s);
    if (spinner > 0.001) {
        painter.save();
        painter.setOpacity(painter.opacity() * spinner);
        painter.translate(iconCentre);
        painter.scale(lerp(0.6, 1.0, spinner), lerp(0.6, 1.0, spinner));
        IndicatorSymbols::drawSpinner(painter, {0, 0}, a.spinnerPhase, text);
        painter.restore();
    }
    const auto drawSymbol = [&](const IndicatorPresentation& pr, qreal amount) {
        if (pr.isWorking() || amount <= 0.001) return;
        painter.save();
        painter.setOpacity(painter.opacity() * amount);
        painter.translate(iconCentre);
        painter.scale(lerp(0.5, 1.0, amount), lerp(0.5, 1.0, amount));
        const auto kind = pr.outcome().kind;
        IndicatorSymbols::drawOutcome(painter, {0, 0}, kind, IndicatorSymbols::tint(kind, secondary), mark);
        painter.restore();
    };
    const bool sameSymbol = !before.isWorking() && !now.isWorking() && before.outcome().kind == now.outcome().kind;
    if (sameSymbol) {
        drawSymbol(now, 1.0);
    } else {
        drawSymbol(before, 1 - s);
        drawSymbol(now, s);
    }

    // Texts: the title on one line, elided at its end; the subtitle below it.
    const QFont titleFace = titleFont(font());
    const QFont subtitleFace = subtitleFont(font());
    const QFontMetricsF titleMetrics(titleFace), subtitleMetrics(subtitleFace);

    const QRectF button(IndicatorPlacement::reportButton);
    const qreal textLeft = card.x() + padding + iconSize + spacing;
    const qreal textWidth = textRoom(model_.canReport() || buttonOpacity > 0);
    const auto drawTexts = [&](const IndicatorPresentation& pr, qreal amount) {
        if (amount <= 0.001) return;
        // Each message is centred as itself: the old and the new never show at once.
        const qreal blockHeight =
            titleMetrics.height() + (subtitle(pr).isEmpty() ? 0.0 : 1 + subtitleMetrics.height());
        const qreal top = card.center().y() - blockHeight / 2;
        painter.save();
        painter.setOpacity(painter.opacity() * amount);
        painter.setFont(titleFace);
        painter.setPen(text);
        const QString titleText = titleMetrics.elidedText(title(pr), Qt::ElideRight, textWidth);
        painter.drawText(QPointF(textLeft, top + titleMetrics.ascent()), titleText);
        const QString sub = subtitle(pr);
        if (!sub.isEmpty()) {
            painter.setFont(subtitleFace);
            painter.setPen(secondary);
            painter.drawText(QPointF(textLeft, top + titleMetrics.height() + 1 + subtitleMetrics.ascent()),
                             subtitleMetrics.elidedText(sub, Qt::ElideRight, textWidth));
        }
        painter.restore();
    };
    if (before == now) {
        drawTexts(now, 1.0);
    } else {
        // One text at a time: the old one fades out in the first half of the swap and the new
        // one in during the second, so the two are never drawn over each other.
        drawTexts(before, std::clamp(1 - 2 * s, 0.0, 1.0));
        drawTexts(now, std::clamp(2 * s - 1, 0.0, 1.0));
    }

    // The report button.
    if (buttonOpacity > 0.001) {
        painter.save();
        painter.setOpacity(painter.opacity() * buttonOpacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(text, dark ? 0.14 : 0.07));
        painter.drawRoundedRect(button, 7, 7);
        IndicatorSymbols::drawFlag(painter, button.center(), secondary);
        painter.restore();
    }
}

}  // namespace tarnovel
