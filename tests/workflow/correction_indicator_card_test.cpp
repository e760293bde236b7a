#include "workflow/correction_indicator_card.hpp"

#include "workflow/indicator_model.hpp"
#include "workflow/indicator_placement.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

namespace tarnovel {
namespace {

void ensureWidgets() {
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "tarnovel-card-test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Long enough for every animation of the card to end (they last about half a second).
void settle() {
    QEventLoop loop;
    QTimer::singleShot(900, &loop, &QEventLoop::quit);
    loop.exec();
}

QImage render(CorrectionIndicatorCard& card) {
    QImage image(IndicatorPlacement::panelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    card.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// The rightmost column with dark (text) pixels in the title's rows, or -1.
int rightmostText(const QImage& image, int fromX, int toX) {
    int rightmost = -1;
    for (int y = 30; y < 60; ++y) {
        for (int x = fromX; x < toX; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && c.lightness() < 110) rightmost = std::max(rightmost, x);
        }
    }
    return rightmost;
}

class CardTest : public testing::Test {
protected:
    void SetUp() override { ensureWidgets(); }
    IndicatorModel model;
};

TEST_F(CardTest, TheFirstFrameIsHiddenAndTheCardThenAnimatesIn) {
    model.setPresentation(IndicatorPresentation::finished(CorrectionOutcome::corrected()));
    CorrectionIndicatorCard card(model);
    card.resize(IndicatorPlacement::panelSize);
    const QPoint centre(156, 45);
    EXPECT_EQ(render(card).pixelColor(centre).alpha(), 0);
    model.setOnScreen(true);
    EXPECT_LT(render(card).pixelColor(centre).alpha(), 40) << "the entry starts from the hidden look";
    settle();
    EXPECT_GT(render(card).pixelColor(centre).alpha(), 220) << "translucent, nearly opaque";
    model.setOnScreen(false);
    settle();
    EXPECT_EQ(render(card).pixelColor(centre).alpha(), 0);
}

TEST_F(CardTest, TheReportButtonShowsExactlyWhileReportingIsOffered) {
    // Button fill against plain card fill, just inside the button's corner.
    const QPoint inButton = IndicatorPlacement::reportButton.topLeft() + QPoint(4, 4);
    const QPoint onCard = IndicatorPlacement::reportButton.topLeft() - QPoint(20, -4);
    const auto buttonShown = [&](CorrectionIndicatorCard& card) {
        const QImage image = render(card);
        return image.pixelColor(inButton) != image.pixelColor(onCard);
    };

    // Reportable before the card is first made, as the first finish of a session is.
    model.setPresentation(IndicatorPresentation::finished(CorrectionOutcome::corrected()));
    model.setCanReport(true);
    model.setOnScreen(true);
    CorrectionIndicatorCard card(model);
    card.resize(IndicatorPlacement::panelSize);
    settle();
    EXPECT_TRUE(buttonShown(card));

    model.setCanReport(false);
    settle();
    EXPECT_FALSE(buttonShown(card));
    model.setCanReport(true);
    settle();
    EXPECT_TRUE(buttonShown(card));
}

TEST_F(CardTest, ALongFailureTitleStaysOnOneLineClearOfTheButton) {
    const QString title = "The selection could not be read from this application, nor copied";
    model.setPresentation(IndicatorPresentation::finished(CorrectionOutcome::failed(title)));
    model.setOnScreen(true);
    CorrectionIndicatorCard card(model);
    card.resize(IndicatorPlacement::panelSize);
    settle();
    const int cardRight = IndicatorPlacement::cardInset + IndicatorPlacement::cardSize.width();
    const int textLeft = IndicatorPlacement::cardInset + 38;
    const int plain = rightmostText(render(card), textLeft, cardRight);
    EXPECT_GT(plain, cardRight - 40) << "the title fills the line";
    EXPECT_LE(plain, cardRight - 12) << "and keeps the padding";

    model.setCanReport(true);
    settle();
    EXPECT_LE(rightmostText(render(card), textLeft, IndicatorPlacement::reportButton.left()),
              IndicatorPlacement::reportButton.left() - 10)
        << "the title ends before the button";
    // Still one line: nothing dark below the title's line.
    const QImage image = render(card);
    for (int x = textLeft; x < cardRight - 12; ++x) {
        const QColor c = image.pixelColor(x, IndicatorPlacement::cardInset + 40);
        EXPECT_FALSE(c.alpha() > 200 && c.lightness() < 110) << x;
    }
}

}  // namespace
}  // namespace tarnovel
