#include "workflow/correction_indicator_card.hpp"

#include "workflow/indicator_model.hpp"
#include "workflow/indicator_placement.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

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

// The pixels of the text column that stand out from the card's fill: the ink of the texts.
std::vector<bool> textInk(const QImage& image) {
    const int left = IndicatorPlacement::cardInset + 38, right = IndicatorPlacement::reportButton.left() - 4;
    const int top = IndicatorPlacement::cardInset + 4, bottom = IndicatorPlacement::cardInset + 42;
    const QColor fill = image.pixelColor(left - 4, IndicatorPlacement::cardInset + 23);
    std::vector<bool> ink;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const QColor c = image.pixelColor(x, y);
            ink.push_back(std::abs(c.lightness() - fill.lightness()) > 60);
        }
    return ink;
}

bool within(const std::vector<bool>& ink, const std::vector<bool>& of) {
    for (std::size_t i = 0; i < ink.size(); ++i)
        if (ink[i] && !of[i]) return false;
    return true;
}

bool any(const std::vector<bool>& ink) { return std::find(ink.begin(), ink.end(), true) != ink.end(); }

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

// While the content changes, the old texts and the new are never drawn over each other: at
// every point of the change what shows is part of one of them alone.
TEST_F(CardTest, AChangeOfContentNeverDrawsTwoMessagesOverEachOther) {
    const auto done = IndicatorPresentation::finished(CorrectionOutcome::corrected());
    const auto copied = IndicatorPresentation::finished(CorrectionOutcome::copied());
    const auto inkOf = [&](const IndicatorPresentation& presentation) {
        IndicatorModel alone;
        alone.setPresentation(presentation);
        alone.setOnScreen(true);
        CorrectionIndicatorCard card(alone);
        card.resize(IndicatorPlacement::panelSize);
        card.finishAnimations();
        return textInk(render(card));
    };
    const auto doneInk = inkOf(done), copiedInk = inkOf(copied);
    ASSERT_TRUE(any(doneInk) && any(copiedInk));
    ASSERT_FALSE(within(copiedInk, doneInk)) << "the two texts must differ for this test";

    model.setPresentation(done);
    model.setOnScreen(true);
    CorrectionIndicatorCard card(model);
    card.resize(IndicatorPlacement::panelSize);
    card.finishAnimations();
    model.setPresentation(copied);
    for (const qreal progress : {0.05, 0.2, 0.35, 0.5, 0.65, 0.8, 0.95}) {
        card.holdSwapAt(progress);
        const auto ink = textInk(render(card));
        EXPECT_TRUE(within(ink, doneInk) || within(ink, copiedInk)) << "both texts show at " << progress;
    }
}

// A card that left the screen has nothing to fade from: the next run's card comes in with its
// own message only, never the last run's failure.
TEST_F(CardTest, ACardComingBackShowsNoTraceOfItsLastMessage) {
    model.setPresentation(IndicatorPresentation::finished(CorrectionOutcome::failed("Select some text first")));
    model.setOnScreen(true);
    CorrectionIndicatorCard card(model);
    card.resize(IndicatorPlacement::panelSize);
    card.finishAnimations();
    model.setOnScreen(false);
    card.finishAnimations();

    const auto working = IndicatorPresentation::working(CorrectionStage::correcting);
    // The same card entering with nothing before it, after the same entry.
    IndicatorModel alone;
    alone.setPresentation(working);
    CorrectionIndicatorCard reference(alone);
    reference.resize(IndicatorPlacement::panelSize);
    alone.setOnScreen(true);
    settle();
    const auto workingInk = textInk(render(reference));

    model.setPresentation(working);
    model.setOnScreen(true);
    card.holdSwapAt(0.1);
    settle();  // the entry ends; the content was the new one all along
    EXPECT_TRUE(within(textInk(render(card)), workingInk));
}

// Without a compositor the card has no shadow: a firm edge keeps it apart from a white page and
// from a black one.
TEST_F(CardTest, WithoutACompositorTheCardHasAVisibleEdgeOnLightAndDarkPages) {
    model.setPresentation(IndicatorPresentation::finished(CorrectionOutcome::corrected()));
    model.setOnScreen(true);
    for (const bool dark : {false, true}) {
        CorrectionIndicatorCard card(model);
        QPalette palette = card.palette();
        palette.setColor(QPalette::Window, dark ? QColor(0x2b, 0x2b, 0x2b) : QColor(0xf6, 0xf6, 0xf6));
        palette.setColor(QPalette::WindowText, dark ? QColor(0xee, 0xee, 0xee) : QColor(0x1e, 0x1e, 0x1e));
        card.setPalette(palette);
        card.resize(IndicatorPlacement::panelSize);
        card.setOpaque(true);
        card.finishAnimations();
        const QImage image = render(card);
        const int middle = IndicatorPlacement::cardInset + IndicatorPlacement::cardSize.width() / 2;
        const QColor edge = image.pixelColor(middle, IndicatorPlacement::cardInset);
        const QColor fill = image.pixelColor(middle, IndicatorPlacement::cardInset + 3);
        // The page below is as light as the card (white) or as dark (black): only the edge
        // tells them apart.
        const QColor page = dark ? Qt::black : Qt::white;
        EXPECT_GT(std::abs(edge.lightness() - fill.lightness()), 40) << "dark " << dark;
        EXPECT_GT(std::abs(edge.lightness() - page.lightness()), 40) << "dark " << dark;
    }
}

}  // namespace
}  // namespace tarnovel
