/*
 * Tests the tray menu's pieces. statusText picks one line from the model, shortcut and error
 * inputs by ordered rules. MenuBarContent builds its items from a Model snapshot that a closure
 * supplies on every refresh(). A new status line is written into the existing items, while a
 * different set of items rebuilds the menu. A simulated download through DownloadDelegate shows
 * how often the menu changes. offersFinishSetup and MenuBarIcon::render are checked separately.
 */
#include "shell/menu_bar_content.hpp"

#include "app/app_info.hpp"
#include "models/download_delegate.hpp"
#include "models/model_release.hpp"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace tarnovel {
namespace {

// One QApplication serves every test and lives until the process ends. Its argc and argv are
// static because Qt requires them to stay valid for the application's whole lifetime.
QApplication& application() {
    static int argc = 1;
    static char name[] = "app_shell_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

using Status = AppState::Status;
using Inputs = MenuBarContent::StatusInputs;

// Inputs for an installed, ready model with a shortcut set by default. Passing std::nullopt as
// keys gives the case with no shortcut.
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

// The model rule is checked before any status rule. The absent model is mid-correction, yet its
// line is the store's download headline. When no download is configured and no model is installed,
// the status rules decide the line instead.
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
        {"no download configured, idle", unconfiguredIdle, "Ctrl+Alt+Super+B to correct selection"},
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
    // Lets gtest print a whole menu readably when two item lists differ.
    friend std::ostream& operator<<(std::ostream& out, const Item& item) {
        return out << item.text.toStdString() << (item.enabled ? "" : " (disabled)");
    }
};

// Separators are written as "---" so the expected lists can place them. Separators report
// themselves enabled.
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
    model.offerFinishSetup = true;
    model.statusLine = "Not downloaded yet";
    int triggered = 0;
    MenuBarContent::Actions actions;
    actions.finishSetup = [&] { ++triggered; };
    // The closure captures model by reference, so edits to model only show after the next
    // refresh().
    MenuBarContent content([&] { return model; }, actions);

    // Report Last Correction and Check for Updates are listed but disabled, because canReport and
    // canCheckForUpdates were not set here. The title and status lines are never choosable.
    const std::vector<Item> first = {
        {name, false}, {"Not downloaded yet", false}, {"Finish Setup…", true}, {"---", true},
        {"Report Last Correction…", false}, {"---", true}, {"Check for Updates…", false}, {"---", true},
        {"Settings…", true}, {"---", true}, {"Quit " + name, true}};
    EXPECT_EQ(itemsOf(content.menu()), first);
    // Index 2 is "Finish Setup…". Triggering it must call the finishSetup action exactly once.
    content.menu().actions().at(2)->trigger();
    EXPECT_EQ(triggered, 1);

    model.modelInstalled = true;
    model.offerFinishSetup = false;
    model.statusLine = "Ctrl+Alt+Super+B to correct selection";
    model.canReport = true;
    model.queuedReports = 2;
    model.pendingUpdate = QString("1.4");
    model.canCheckForUpdates = true;
    int rebuilds = 0;
    // Connected after construction, so the initial build is not counted.
    QObject::connect(&content, &MenuBarContent::rebuilt, [&] { ++rebuilds; });
    content.refresh();
    // With queuedReports at 2, a disabled "Waiting to send: 2" line follows the report item.
    // "Update to 1.4…" sits above the check item, and "Finish Setup…" is gone.
    const std::vector<Item> later = {
        {name, false}, {"Ctrl+Alt+Super+B to correct selection", false}, {"---", true},
        {"Report Last Correction…", true}, {"Waiting to send: 2", false}, {"---", true}, {"Update to 1.4…", true},
        {"Check for Updates…", true}, {"---", true}, {"Settings…", true}, {"---", true}, {"Quit " + name, true}};
    EXPECT_EQ(itemsOf(content.menu()), later);
    // A tray menu's keys would act only while it is open: it shows none.
    for (const QAction* action : content.menu().actions())
        EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();

    // Nothing changed: no rebuild.
    content.refresh();
    // The second refresh() sees an identical model, so rebuilt is not emitted again and the count
    // stays at 1.
    EXPECT_EQ(rebuilds, 1);

    // While a check runs, neither item starts another (a click would be lost).
    model.canCheckForUpdates = false;
    content.refresh();
    const auto shown = content.menu().actions();
    // Looks items up by title among the actions shown after the last refresh.
    const auto item = [&](const QString& text) {
        return *std::find_if(shown.begin(), shown.end(), [&](QAction* a) { return a->text() == text; });
    };
    EXPECT_FALSE(item("Update to 1.4…")->isEnabled());
    EXPECT_FALSE(item("Check for Updates…")->isEnabled());
}

TEST(MenuBarContent, AStatusChangeIsMadeInPlaceAndAnOpenMenuKeepsItsHighlight) {
    application();
    MenuBarContent::Model model;
    model.statusLine = "Downloading… 4.2 MB of 818.2 MB";
    MenuBarContent content([&] { return model; }, {});
    QMenu& menu = content.menu();
    // The menu is opened so that it has an active, highlighted action that the refresh could
    // disturb.
    menu.popup(QPoint(10, 10));
    QAction* settings = nullptr;
    for (QAction* item : menu.actions())
        if (item->text() == "Settings…") settings = item;
    ASSERT_NE(settings, nullptr);
    menu.setActiveAction(settings);
    // A QPointer becomes null if the action is deleted, which reveals whether the items were
    // rebuilt.
    const QPointer<QAction> kept = settings;

    model.statusLine = "Downloading… 8.4 MB of 818.2 MB";
    content.refresh();
    ASSERT_FALSE(kept.isNull()) << "the items are not rebuilt for a new status line";
    EXPECT_EQ(menu.activeAction(), settings);
    // The status line at index 1 is a QWidgetAction whose default widget is a QLabel. Both the
    // action's text and the label's text must follow the new line.
    EXPECT_EQ(menu.actions().at(1)->text(), model.statusLine);
    const auto* label = qobject_cast<QLabel*>(static_cast<QWidgetAction*>(menu.actions().at(1))->defaultWidget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), model.statusLine);

    // Another set of items is a rebuild; the highlight stays on the item of the same title.
    model.modelInstalled = true;
    model.statusLine = "Ctrl+Alt+Super+B to correct selection";
    // Changing modelInstalled changes the set of items. The old actions are deleted, and the
    // highlight moves to the new action with the same title.
    content.refresh();
    EXPECT_TRUE(kept.isNull());
    ASSERT_NE(menu.activeAction(), nullptr);
    EXPECT_EQ(menu.activeAction()->text(), "Settings…");
    // Hidden so that the open popup does not carry over into later tests.
    menu.hide();
}

// The whole archive arriving in 16 KiB pieces through the download's progress thinning, into
// a store that only holds the state and a menu that shows it: how often the menu changes.
TEST(MenuBarContent, ADownloadChangesTheMenuAFewHundredTimesAtMost) {
    application();
    struct Line {
        const char* name;
        double bytesPerSecond;
    } lines[] = {{"1 MB/s", 1e6}, {"10 MB/s", 1e7}, {"100 MB/s", 1e8}, {"1 GB/s", 1e9}};
    for (const Line& line : lines) {
        SCOPED_TRACE(line.name);
        // The store is only this value. The model closure turns it into the status line on each
        // refresh.
        ModelState state = ModelState::absent();  // the fake store
        auto now = std::chrono::steady_clock::time_point{};
        MenuBarContent content(
            [&] {
                MenuBarContent::Model m;
                MenuBarContent::StatusInputs in;
                in.modelState = state;
                m.statusLine = MenuBarContent::statusText(in);
                return m;
            },
            {});
        int changes = 0, rebuilds = 0;
        // If the first action has been deleted by the time rebuilt fires, the change was a full
        // rebuild and not an in-place status update.
        QPointer<QAction> first = content.menu().actions().front();
        QObject::connect(&content, &MenuBarContent::rebuilt, [&] {
            ++changes;
            if (first.isNull()) ++rebuilds;
            first = content.menu().actions().front();
        });
        // Each progress report from the delegate writes written and expected bytes into the fake
        // store and refreshes the menu. The clock lambda makes the delegate read the fake time
        // now.
        DownloadDelegate delegate(ModelLocations{"/nonexistent"},
                                  {[&](std::uint64_t, std::int64_t written, std::int64_t expected) {
                                       state = ModelState::downloading(written, expected);
                                       content.refresh();
                                   },
                                   {}, {}},
                                  [&] { return now; });
        // Called as a session would call it: with each chunk's size, the running total and the
        // expected total.
        const auto progress = delegate.sessionDelegate().progress;
        const std::int64_t total = ModelRelease::expectedBytes, chunk = 16 * 1024;
        for (std::int64_t received = 0; received < total;) {
            const std::int64_t n = std::min(chunk, total - received);
            received += n;
            // The fake clock advances by each chunk's transfer time. At 1 MB/s a 16384-byte chunk
            // adds 16384 / 1e6 × 1e9 = 16,384,000 ns, about 16.4 ms.
            now += std::chrono::nanoseconds(static_cast<std::int64_t>(n / line.bytesPerSecond * 1e9));
            progress(1, n, received, total);
        }
        // The thinning must keep the change count between 3 and 200 at every speed.
        EXPECT_LE(changes, 200);
        EXPECT_GE(changes, 3) << "progress still shows";
        EXPECT_EQ(rebuilds, 0) << "only the status line changes during a download";
        // However the reports are thinned, the final written == expected state must reach the
        // store.
        EXPECT_EQ(state, ModelState::downloading(total, total)) << "completion always shows";
        // Prints the measured counts for each speed, for reading in the test log.
        std::printf("[ measured ] %s: %d menu changes, %d rebuilds\n", line.name, changes, rebuilds);
    }
}

// A build without a model download never installs one: "Finish Setup…" stays only until
// onboarding is finished. One without a report endpoint never sends: no line promises it.
TEST(MenuBarContent, BuildsWithoutADownloadOrAnEndpointPromiseNothingTheyCannotDo) {
    // Expected truth table for offersFinishSetup. An installed model never offers it. A missing
    // model that can be downloaded always offers it. With no download configured, it is offered
    // only until onboarding is completed.
    struct Case {
        bool installed, downloadConfigured, onboardingCompleted, offered;
    } const cases[] = {
        {false, true, false, true},  {false, true, true, true},    // a model to wait for
        {true, true, false, false},  {true, true, true, false},    // installed
        {false, false, false, true}, {false, false, true, false},  // none can ever be installed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MenuBarContent::offersFinishSetup(c.installed, c.downloadConfigured, c.onboardingCompleted), c.offered)
            << c.installed << c.downloadConfigured << c.onboardingCompleted;
    }

    application();
    MenuBarContent::Model model;
    model.statusLine = "Ctrl+Alt+Super+B to correct selection";
    model.canReport = true;
    model.queuedReports = 1;
    // With reportsAreSent false, the queue line is hidden even though one report is queued.
    model.reportsAreSent = false;
    MenuBarContent content([&] { return model; }, {});
    const auto hasLine = [&](const QString& text) {
        for (QAction* action : content.menu().actions())
            if (action->text() == text) return true;
        return false;
    };
    EXPECT_FALSE(hasLine("Waiting to send: 1"));
    // offerFinishSetup is left unset here, and the test expects no "Finish Setup…" item.
    EXPECT_FALSE(hasLine(QString::fromUtf8("Finish Setup…")));
    model.reportsAreSent = true;
    content.refresh();
    EXPECT_TRUE(hasLine("Waiting to send: 1"));
}

TEST(MenuBarIcon, EachStatusHasItsOwnShapeInEitherInk) {
    application();
    // Counts pixels whose alpha exceeds 128, that is, pixels more than half opaque.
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
        // A 22-pixel icon must have more than 22 opaque pixels and fewer than 22 × 22 = 484.
        EXPECT_GT(opaquePixels(image), 22) << "a visible shape";
        EXPECT_LT(opaquePixels(image), 22 * 22) << "not a filled square";
        const QImage light = MenuBarIcon::render(status, MenuBarIcon::Ink::light, 22);
        // The same shape, in the other ink.
        EXPECT_EQ(opaquePixels(light), opaquePixels(image));
        EXPECT_NE(light, image);
        dark.push_back(image);
    }
    EXPECT_NE(dark[0], dark[1]);
    EXPECT_NE(dark[1], dark[2]);
    EXPECT_NE(dark[0], dark[2]);
}

// The tray host does not say its panel's colour, and a panel need not match the application's
// palette: every icon, in either ink, stands out on a light and on a dark panel alike.
TEST(MenuBarIcon, ReadsOnALightAndADarkPanel) {
    application();
    const Status statuses[] = {Status::idle(), Status::processing(CorrectionStage::correcting), Status::error()};
    // Two light panels and two dark ones, since the panel colour is unknown.
    const QColor panels[] = {QColor(0xf0, 0xf0, 0xf0), QColor(0xff, 0xff, 0xff), QColor(0x2b, 0x2b, 0x2b),
                             QColor(0x00, 0x00, 0x00)};
    for (const Status& status : statuses) {
        for (const MenuBarIcon::Ink ink : {MenuBarIcon::Ink::dark, MenuBarIcon::Ink::light}) {
            for (const int size : {16, 22, 32}) {
                const QImage icon = MenuBarIcon::render(status, ink, size);
                for (const QColor& panel : panels) {
                    SCOPED_TRACE(testing::Message() << static_cast<int>(status.kind()) << " ink "
                                                    << static_cast<int>(ink) << " size " << size << " on "
                                                    << panel.name().toStdString());
                    QImage shown(icon.size(), QImage::Format_RGB32);
                    shown.fill(panel);
                    // The icon is drawn over an opaque fill of the panel colour, as a tray would
                    // show it.
                    QPainter(&shown).drawImage(0, 0, icon);
                    // Pixels whose lightness differs clearly from the panel's.
                    int distinct = 0;
                    for (int y = 0; y < size; ++y)
                        for (int x = 0; x < size; ++x)
                            distinct += std::abs(qGray(shown.pixel(x, y)) - qGray(panel.rgb())) > 90;
                    // Worked bounds: size 16 needs more than 256 / 8 = 32 distinct pixels, size 22
                    // more than 484 / 8 = 60 (integer division), and size 32 more than 128.
                    EXPECT_GT(distinct, size * size / 8);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tarnovel
