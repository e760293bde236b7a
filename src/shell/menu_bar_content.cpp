#include "shell/menu_bar_content.hpp"

#include "app/app_info.hpp"
#include "app/app_mark.hpp"
#include "models/model_status_text.hpp"

#include <QAction>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QWidgetAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <cmath>
#include <vector>

namespace tarnovel {

namespace {

// A line that only shows something: the name in bold, or a caption in the secondary colour.
// A label rather than a disabled item, which would grey it out as if it were a command.
QWidgetAction* addLine(QMenu& menu, const QString& text, bool caption) {
    auto* line = new QWidgetAction(&menu);
    line->setText(text);
    line->setEnabled(false);
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    // Lined up with the items' texts.
    QStyleOptionMenuItem option;
    option.initFrom(&menu);
    const int indent = menu.style()->pixelMetric(QStyle::PM_MenuHMargin, &option, &menu) +
                       menu.style()->pixelMetric(QStyle::PM_SmallIconSize, &option, &menu) + 12;
    label->setContentsMargins(indent, caption ? 0 : 4, 16, caption ? 4 : 1);
    // The action is disabled so that the keyboard passes over it; its label keeps its colour.
    QFont font = menu.font();
    QPalette palette = label->palette();
    QColor ink = palette.color(QPalette::Active, QPalette::WindowText);
    if (caption) {
        font.setPointSizeF(font.pointSizeF() * 0.92);
        ink.setAlphaF(0.62);
    } else {
        font.setBold(true);
    }
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, ink);
    label->setFont(font);
    label->setPalette(palette);
    line->setDefaultWidget(label);
    menu.addAction(line);
    return line;
}

QAction* addCommand(QMenu& menu, const QString& text, const std::function<void()>& action) {
    QAction* item = menu.addAction(text);
    QObject::connect(item, &QAction::triggered, &menu, [action] {
        if (action) action();
    });
    return item;
}

}  // namespace

MenuBarContent::MenuBarContent(std::function<Model()> read, Actions actions, QObject* parent)
    : QObject(parent), read_(std::move(read)), actions_(std::move(actions)), menu_(std::make_unique<QMenu>()) {
    refresh();
}

MenuBarContent::~MenuBarContent() = default;

QString MenuBarContent::statusText(const StatusInputs& in) {
    // Without a download configured the workflow corrects without the language model: no model
    // is missing, and the line is that of a build with its model installed.
    if (!in.modelInstalled && in.modelDownloadConfigured) return ModelStatusText::headline(in.modelState);
    switch (in.status.kind()) {
        case AppState::Status::Kind::idle:
            if (in.shortcutKeys) return tr("%1 to correct selection").arg(*in.shortcutKeys);
            return tr("Set a shortcut in Settings to correct selection");
        case AppState::Status::Kind::error:
            // Its writer has already translated it.
            if (in.lastErrorMessage) return QString::fromStdString(*in.lastErrorMessage);
            return tr("Something went wrong");
        case AppState::Status::Kind::processing:
            if (in.status.stage() == CorrectionStage::warmingUp) return tr("Warming up the model…");
            return tr("Correcting…");
    }
    return {};
}

bool MenuBarContent::offersFinishSetup(bool modelInstalled, bool modelDownloadConfigured, bool onboardingCompleted) {
    // A build without a model download never installs one: its setup is done once onboarding is.
    return modelDownloadConfigured ? !modelInstalled : !onboardingCompleted;
}

void MenuBarContent::refresh() {
    Model now = read_ ? read_() : Model{};
    if (built_ && now == shown_) return;
    Model sameItems = now;
    sameItems.statusLine = shown_.statusLine;
    const bool onlyTheStatus = built_ && sameItems == shown_ && statusLine_ != nullptr;
    shown_ = std::move(now);
    if (onlyTheStatus) {
        // In place: an open menu keeps its highlighted item (a download changes the line often).
        statusLine_->setText(shown_.statusLine);
        if (auto* label = qobject_cast<QLabel*>(statusLine_->defaultWidget())) label->setText(shown_.statusLine);
    } else {
        build();
    }
    built_ = true;
    emit rebuilt();
}

void MenuBarContent::build() {
    QMenu& menu = *menu_;
    // An open menu keeps the highlight on the item of the same title, where it still is.
    const QString highlighted = menu.isVisible() && menu.activeAction() ? menu.activeAction()->text() : QString();
    menu.clear();
    const Model& m = shown_;

    addLine(menu, QString::fromStdString(AppInfo::displayName()), false);
    statusLine_ = static_cast<QWidgetAction*>(addLine(menu, m.statusLine, true));
    if (m.offerFinishSetup) addCommand(menu, tr("Finish Setup…"), actions_.finishSetup);
    menu.addSeparator();

    addCommand(menu, tr("Report Last Correction…"), actions_.reportLastCorrection)->setEnabled(m.canReport);
    if (m.reportsAreSent && m.queuedReports >= 1)
        addLine(menu, tr("Waiting to send: %n", nullptr, static_cast<int>(m.queuedReports)), true);
    menu.addSeparator();

    // Both run a check, so both wait while one runs.
    if (m.pendingUpdate)
        addCommand(menu, tr("Update to %1…").arg(*m.pendingUpdate), actions_.checkForUpdates)
            ->setEnabled(m.canCheckForUpdates);
    addCommand(menu, tr("Check for Updates…"), actions_.checkForUpdates)->setEnabled(m.canCheckForUpdates);
    menu.addSeparator();

    // No key shortcuts on these two: a tray menu's keys act only while the menu itself is
    // open, so showing them would promise a global shortcut that does not exist.
    addCommand(menu, tr("Settings…"), actions_.openSettings);
    menu.addSeparator();

    addCommand(menu, tr("Quit %1").arg(QString::fromStdString(AppInfo::displayName())), actions_.quit);

    if (!highlighted.isEmpty()) {
        for (QAction* item : menu.actions())
            if (item->isEnabled() && item->text() == highlighted) menu.setActiveAction(item);
    }
}

namespace MenuBarIcon {

namespace {

QColor inkColour(Ink ink) { return ink == Ink::dark ? QColor(0x20, 0x20, 0x20) : QColor(0xf2, 0xf2, 0xf2); }

QImage blank(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The mark, as wide as the square allows and centred.
void paintMark(QPainter& painter, double size) {
    const double probeHeight = AppMark::kMenuBarHeight;
    const QImage probe = AppMark::image(probeHeight);
    const double aspect = double(probe.width()) / probe.height();
    double height = size;
    if (height * aspect > size) height = size / aspect;
    const QImage mark = AppMark::image(height);
    painter.drawImage(QPointF((size - mark.width()) / 2.0, (size - mark.height()) / 2.0), mark);
}

// A ring with three dots: a correction is running.
void paintWorking(QPainter& painter, double s) {
    const double stroke = std::max(1.0, s / 12.0);
    painter.setPen(QPen(Qt::black, stroke));
    painter.setBrush(Qt::NoBrush);
    const double inset = s * 0.1 + stroke / 2;
    painter.drawEllipse(QRectF(inset, inset, s - 2 * inset, s - 2 * inset));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    const double r = s * 0.065;
    for (int i = -1; i <= 1; ++i) painter.drawEllipse(QPointF(s / 2 + i * s * 0.2, s / 2), r, r);
}

// A filled triangle with an exclamation mark cut out of it: the last correction failed.
void paintWarning(QPainter& painter, double s) {
    QPainterPath triangle;
    triangle.moveTo(s / 2, s * 0.08);
    triangle.lineTo(s * 0.96, s * 0.9);
    triangle.lineTo(s * 0.04, s * 0.9);
    triangle.closeSubpath();
    painter.setPen(QPen(Qt::black, std::max(1.0, s / 16.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::black);
    painter.drawPath(triangle);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.setPen(Qt::NoPen);
    const double w = s * 0.11;
    painter.drawRoundedRect(QRectF(s / 2 - w / 2, s * 0.34, w, s * 0.3), w / 2, w / 2);
    painter.drawEllipse(QPointF(s / 2, s * 0.76), w * 0.62, w * 0.62);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Makes every pixel opaque that the outside (what is reachable from the border through
// pixels less than half covered) does not reach: the holes of a shape are filled.
void fillHoles(QImage& image) {
    const int w = image.width(), h = image.height();
    std::vector<char> outside(static_cast<std::size_t>(w) * h, 0);
    std::vector<QPoint> todo;
    auto visit = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        char& seen = outside[static_cast<std::size_t>(y) * w + x];
        if (seen || qAlpha(image.pixel(x, y)) >= 128) return;
        seen = 1;
        todo.emplace_back(x, y);
    };
    for (int x = 0; x < w; ++x) visit(x, 0), visit(x, h - 1);
    for (int y = 0; y < h; ++y) visit(0, y), visit(w - 1, y);
    while (!todo.empty()) {
        const QPoint p = todo.back();
        todo.pop_back();
        visit(p.x() + 1, p.y()), visit(p.x() - 1, p.y()), visit(p.x(), p.y() + 1), visit(p.x(), p.y() - 1);
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!outside[static_cast<std::size_t>(y) * w + x]) image.setPixel(x, y, qRgba(0, 0, 0, 255));
}

void colour(QImage& image, const QColor& ink) {
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), ink);
}

}  // namespace

QImage render(const AppState::Status& status, Ink ink, int size) {
    QImage image = blank(size);
    if (size <= 0) return image;
    // Panels differ from the application's palette (a dark panel under a light theme), and a
    // tray host does not say its colour: the shape in the ink sits on a rim of the other ink
    // that also fills its holes (the letters, the ring's inside), so it reads on either.
    const double rim = std::max(1.0, size / 16.0);
    QImage shape = blank(size);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(rim, rim);
        const double inner = size - 2 * rim;
        switch (status.kind()) {
            case AppState::Status::Kind::idle: paintMark(painter, inner); break;
            case AppState::Status::Kind::processing: paintWorking(painter, inner); break;
            case AppState::Status::Kind::error: paintWarning(painter, inner); break;
        }
    }
    QImage halo = blank(size);
    {
        QPainter painter(&halo);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        constexpr int kSteps = 16;
        for (int i = 0; i < kSteps; ++i) {
            const double angle = 2 * M_PI * i / kSteps;
            painter.drawImage(QPointF(rim * std::cos(angle), rim * std::sin(angle)), shape);
        }
        painter.drawImage(QPointF(0, 0), shape);
    }
    fillHoles(halo);
    colour(halo, inkColour(ink == Ink::dark ? Ink::light : Ink::dark));
    colour(shape, inkColour(ink));
    QPainter painter(&image);
    painter.drawImage(QPointF(0, 0), halo);
    painter.drawImage(QPointF(0, 0), shape);
    return image;
}

QIcon icon(const AppState::Status& status, Ink ink) {
    QIcon result;
    for (int size : {16, 22, 24, 32, 48, 64}) result.addPixmap(QPixmap::fromImage(render(status, ink, size)));
    return result;
}

Ink inkForPalette() {
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128 ? Ink::light : Ink::dark;
}

}  // namespace MenuBarIcon
}  // namespace tarnovel
