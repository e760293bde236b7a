#include "shell/menu_bar_content.hpp"

#include "app/app_info.hpp"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnovel {
namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "app_shell_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

using Status = AppState::Status;
using Inputs = MenuBarContent::StatusInputs;

Inputs installed(Status status, std::optional<std::string> message = std::nullopt,
                 std::optional<QString> keys = QString("Ctrl+Alt+Super+B")) {
    Inputs in;
    in.modelInstalled = true;
    in.modelState = ModelState::ready("r09-1p5b-4bit-1");
    in.status = status;
    in.lastErrorMessage = std::move(message);
    in.shortcutKeys = std::move(keys);
    return in;
}

TEST(MenuBarStatusLine, TheFirstMatchingRuleWins) {
    application();
    Inputs absent = installed(Status::processing(CorrectionStage::correcting));
    absent.modelInstalled = false;
    absent.modelState = ModelState::downloading(409'000'000, 818'151'921);

    Inputs unconfiguredIdle = installed(Status::idle());
    unconfiguredIdle.modelInstalled = false;
    unconfiguredIdle.modelState = ModelState::failed(ModelError::notConfigured());
    unconfiguredIdle.modelDownloadConfigured = false;
    Inputs unconfiguredWorking = unconfiguredIdle;
    unconfiguredWorking.status = Status::processing(CorrectionStage::correcting);
    Inputs unconfiguredError = unconfiguredIdle;
    unconfiguredError.status = Status::error();
    unconfiguredError.lastErrorMessage = "Select some text first.";

    const struct {
        const char* name;
        Inputs in;
        QString expected;
    } cases[] = {
        {"no model: the store's headline, whatever the status", absent, "Downloading… 409.0 MB of 818.2 MB"},
        {"idle with a shortcut", installed(Status::idle()), "Ctrl+Alt+Super+B to correct selection"},
        {"idle without a shortcut", installed(Status::idle(), std::nullopt, std::nullopt),
         "Set a shortcut in Settings to correct selection"},
        {"error with its message", installed(Status::error(), "No app has keyboard focus."),
         "No app has keyboard focus."},
        {"error without a message", installed(Status::error()), "Something went wrong"},
        {"warming up", installed(Status::processing(CorrectionStage::warmingUp)), "Warming up the model…"},
        {"correcting", installed(Status::processing(CorrectionStage::correcting)), "Correcting…"},
        {"no download configured, idle", unconfiguredIdle, "No model download is configured"},
        {"no download configured, working", unconfiguredWorking, "Correcting…"},
        {"no download configured, failed", unconfiguredError, "Select some text first."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MenuBarContent::statusText(c.in), c.expected);
    }
}

// Each item's text, whether it is there and whether it can be chosen.
struct Item {
    QString text;
    bool enabled;
    friend bool operator==(const Item&, const Item&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Item& item) {
        return out << item.text.toStdString() << (item.enabled ? "" : " (disabled)");
    }
};

std::vector<Item> itemsOf(QMenu& menu) {
    std::vector<Item> items;
    for (QAction* action : menu.actions()) items.push_back({action->isSeparator() ? "---" : action->text(), action->isEnabled()});
    return items;
}

TEST(MenuBarContent, ItemsFollowTheModelReportsAndUpdates) {
    application();
    const QString name = QString::fromStdString(AppInfo::displayName());
    MenuBarContent::Model model;
    model.modelInstalled = false;
    model.statusLine = "Not downloaded yet";
    int triggered = 0;
    MenuBarContent::Actions actions;
    actions.finishSetup = [&] { ++triggered; };
    MenuBarContent content([&] { return model; }, actions);

    const std::vector<Item> first = {
        {name, false}, {"Not downloaded yet", false}, {"Finish Setup…", true}, {"---", true},
        {"Report Last Correction…", false}, {"---", true}, {"Check for Updates…", false}, {"---", true},
        {"Settings…", true}, {"---", true}, {"Quit " + name, true}};
    EXPECT_EQ(itemsOf(content.menu()), first);
    content.menu().actions().at(2)->trigger();
    EXPECT_EQ(triggered, 1);

    model.modelInstalled = true;
    model.statusLine = "Ctrl+Alt+Super+B to correct selection";
    model.canReport = true;
    model.queuedReports = 2;
    model.pendingUpdate = QString("1.4");
    model.canCheckForUpdates = true;
    int rebuilds = 0;
    QObject::connect(&content, &MenuBarContent::rebuilt, [&] { ++rebuilds; });
    content.refresh();
    const std::vector<Item> later = {
        {name, false}, {"Ctrl+Alt+Super+B to correct selection", false}, {"---", true},
        {"Report Last Correction…", true}, {"Waiting to send: 2", false}, {"---", true}, {"Update to 1.4…", true},
        {"Check for Updates…", true}, {"---", true}, {"Settings…", true}, {"---", true}, {"Quit " + name, true}};
    EXPECT_EQ(itemsOf(content.menu()), later);
    EXPECT_EQ(content.menu().actions().at(9)->shortcut(), QKeySequence("Ctrl+,"));
    EXPECT_EQ(content.menu().actions().back()->shortcut(), QKeySequence("Ctrl+Q"));

    // Nothing changed: no rebuild.
    content.refresh();
    EXPECT_EQ(rebuilds, 1);

    // While a check runs, neither item starts another (a click would be lost).
    model.canCheckForUpdates = false;
    content.refresh();
    const auto shown = content.menu().actions();
    const auto item = [&](const QString& text) {
        return *std::find_if(shown.begin(), shown.end(), [&](QAction* a) { return a->text() == text; });
    };
    EXPECT_FALSE(item("Update to 1.4…")->isEnabled());
    EXPECT_FALSE(item("Check for Updates…")->isEnabled());
}

TEST(MenuBarIcon, EachStatusHasItsOwnShapeInEitherInk) {
    application();
    auto opaquePixels = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 128;
        return count;
    };
    const Status statuses[] = {Status::idle(), Status::processing(CorrectionStage::correcting), Status::error()};
    std::vector<QImage> dark;
    for (const Status& status : statuses) {
        const QImage image = MenuBarIcon::render(status, MenuBarIcon::Ink::dark, 22);
        EXPECT_EQ(image.size(), QSize(22, 22));
        EXPECT_GT(opaquePixels(image), 22) << "a visible shape";
        EXPECT_LT(opaquePixels(image), 22 * 22) << "not a filled square";
        const QImage light = MenuBarIcon::render(status, MenuBarIcon::Ink::light, 22);
        // The same shape, in a light ink.
        EXPECT_EQ(opaquePixels(light), opaquePixels(image));
        const QPoint centre(11, 11);
        if (qAlpha(light.pixel(centre)) > 128) EXPECT_GT(qGray(light.pixel(centre)), 200);
        dark.push_back(image);
    }
    EXPECT_NE(dark[0], dark[1]);
    EXPECT_NE(dark[1], dark[2]);
    EXPECT_NE(dark[0], dark[2]);
}

}  // namespace
}  // namespace tarnovel
