/*
 * Tests AppMark, the boxed lettering drawn as an image or an icon. It checks the width rule, that
 * the box is opaque with the letters cut out, that drawing needs an active painter, that a device
 * pixel ratio scales pixels but not the point size, and that the tray icon scales into any size
 * keeping its proportions.
 */
#include "app/app_mark.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tarnovel {
namespace {

// One QGuiApplication for the whole test binary, made on first use; argc and argv are static
// because Qt keeps referring to them for the application's lifetime.
QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "app_mark_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

// The cases fit a width of 0.5125 times the height plus the text width, with halves rounded up:
// height 16 pads 8.2, so text 0.3 gives 8.5 and rounds to 9, while 0.29 gives 8.49 and rounds to
// 8.
TEST(AppMark, WidthPadsTheTextAndRoundsHalvesAwayFromZero) {
    struct Case {
        double height, textWidth, width;
    };
    const Case cases[] = {
        {17, 20, 29},     // 28.7125
        {16, 0.3, 9},     // 8.5 exactly
        {16, 0.29, 8},    // 8.49
        {32, 10, 26},     // 16.4 + 10
        {17, 0, 9},       // 8.7125
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppMark::markWidth(c.height, c.textWidth), c.width) << c.height << " " << c.textWidth;
    }
}

// Coordinates are truncated toward zero, so 2.5 * u at height 17 (u = 1.0625) reads column 2.
int alphaAt(const QImage& image, double x, double y) {
    return qAlpha(image.pixel(static_cast<int>(x), static_cast<int>(y)));
}

TEST(AppMark, TheBoxIsOpaqueAndTheLettersAreCutOutOfIt) {
    application();
    for (double height : {17.0, 64.0}) {
        SCOPED_TRACE(height);
        const QImage image = AppMark::image(height);
        // u is a sixteenth of the height, the unit in which margins and point size are checked; at
        // height 64 it is 4.
        const double u = height / 16;
        const AppMark::Geometry g = AppMark::geometry(height, image);
        ASSERT_EQ(image.height(), static_cast<int>(height));
        ASSERT_EQ(image.width(), static_cast<int>(g.width));
        EXPECT_GT(g.textWidth, 4 * u);
        EXPECT_NEAR(g.font.pointSizeF(), 8.4 * u, 1e-9);
        EXPECT_EQ(g.font.weight(), QFont::Bold);

        // Outside the box: transparent. Box margins left of and above the letters: opaque.
        EXPECT_EQ(alphaAt(image, 0, 0), 0);
        EXPECT_EQ(alphaAt(image, image.width() - 1, image.height() / 2), 0);
        EXPECT_EQ(alphaAt(image, 2.5 * u, height / 2), 255);
        EXPECT_EQ(alphaAt(image, g.width - 2.5 * u, height / 2), 255);
        EXPECT_EQ(alphaAt(image, g.width / 2, height - 2.2 * u), 255);
        if (const char* out = std::getenv("TARNOVEL_SAVE_MARK")) {
            image.save(QString::fromUtf8(out) + QString::number(height) + ".png");
        }

        // Where the letters stand, a good part of the box is erased down to nothing.
        int cleared = 0, solid = 0, total = 0;
        const double left = g.width / 2 - g.textWidth / 2, right = g.width / 2 + g.textWidth / 2;
        // Scans only the band between the top and bottom margins and between the text's edges,
        // centred in the mark. At least an eighth of that band must be fully clear and an eighth
        // fully opaque, so the letters neither vanish nor fill the box.
        for (int y = static_cast<int>(3 * u); y < static_cast<int>(height - 3.2 * u); ++y) {
            for (int x = static_cast<int>(left); x < static_cast<int>(right); ++x) {
                const int a = qAlpha(image.pixel(x, y));
                cleared += a == 0;
                solid += a == 255;
                ++total;
            }
        }
        EXPECT_GT(cleared, total / 8) << cleared << " of " << total;
        EXPECT_GT(solid, total / 8) << solid << " of " << total;
    }
}

TEST(AppMark, DrawingWithoutAnActivePainterDrawsNothing) {
    application();
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    const AppMark::Geometry g = AppMark::geometry(17, image);
    EXPECT_FALSE(AppMark::draw(nullptr, g));
    QPainter inactive;
    EXPECT_FALSE(AppMark::draw(&inactive, g));
}

TEST(AppMark, HighResolutionImagesKeepThePointSize) {
    application();
    const QImage normal = AppMark::image(17), sharp = AppMark::image(17, 2.0);
    EXPECT_EQ(sharp.height(), 34);
    // Two pixels of slack, since each image's width is a whole number of pixels.
    EXPECT_NEAR(sharp.width(), 2 * normal.width(), 2);
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
}

TEST(AppMark, TheTrayIconFitsAnySizeKeepingItsProportions) {
    application();
    const QIcon& icon = AppMark::menuBar();
    EXPECT_EQ(&icon, &AppMark::menuBar());
    EXPECT_TRUE(icon.isMask());

    // A square is limited by the mark's width; a wide strip by its height. Either way the mark
    // is centred and keeps its proportions.
    struct Case {
        QSize size;
        int expectedWidth, expectedHeight;  // of the opaque part, within two pixels
    };
    // ratio is the mark's width over its height, taken at height 64. A square gets the full width
    // and a height of 22 / ratio; a 16-pixel strip gets height 16 and a width of 16 * ratio.
    const double ratio = AppMark::markWidth(64, AppMark::geometry(64, AppMark::image(64)).textWidth) / 64;
    const Case cases[] = {
        {QSize(22, 22), 22, static_cast<int>(std::lround(22 / ratio))},
        {QSize(100, 16), static_cast<int>(std::lround(16 * ratio)), 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size.width());
        const QImage image = icon.pixmap(c.size).toImage();
        ASSERT_EQ(image.size(), c.size);
        int left = image.width(), right = -1, top = image.height(), bottom = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Pixels under half opacity are skipped, so antialiased edges do not widen the
                // measured box.
                if (qAlpha(image.pixel(x, y)) < 128) continue;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
        // The box is inset by a sixteenth of the mark's height on every side.
        const double inset = std::min<double>(c.expectedHeight, c.size.height()) / 16;
        EXPECT_NEAR(right - left + 1, c.expectedWidth - 2 * inset, 2);
        EXPECT_NEAR(bottom - top + 1, c.expectedHeight - 2 * inset, 2);
        // Equal gaps on opposite sides, within 1.5 pixels, show the mark is centred.
        EXPECT_NEAR(left, image.width() - 1 - right, 1.5);
        EXPECT_NEAR(top, image.height() - 1 - bottom, 1.5);
    }
}

}  // namespace
}  // namespace tarnovel
