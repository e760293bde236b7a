/*
 * Drives CorrectionIndicator through FakeDesktop, a platform whose delayed work runs only when a
 * test calls advance or turn, and checks what reaches the model and the platform: where the panel
 * goes, its front and out orders, whether it takes clicks, and the Escape and press hooks. Each
 * test builds a fresh indicator that owns the fake, while the fixture keeps a raw pointer to
 * inspect it. Every timing expectation is a count of milliseconds fed to advance. The cancel and
 * report callbacks only count calls, so tests assert how often the indicator raised them.
 */
#include "workflow/correction_indicator.hpp"

#include "platform/log/system_log.hpp"
#include "workflow/indicator_model.hpp"
#include "workflow/indicator_platform.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tarnovel {
namespace {

using namespace std::chrono_literals;
using Kind = CorrectionOutcome::Kind;

// A desktop with a clock of its own: delayed work runs only when the test advances time.
struct FakeDesktop final : IndicatorPlatform {
    struct Task {
        std::chrono::milliseconds due;
        std::function<void()> work;
    };

    std::chrono::milliseconds now{0};
    // Keyed by due time; a multimap keeps entries with equal keys in insertion order, so work due
    // at the same instant runs first in, first out.
    std::multimap<std::chrono::milliseconds, std::function<void()>> tasks;
    // Set by the fixture before the indicator is built, so the first screens() call already sees
    // both screens.
    IndicatorScreens layout;

    int panelsMade = 0;
    // The handler the indicator gave makePanel; tests call it to press the card's report button.
    std::function<void()> onClick;
    QPoint origin;
    bool visible = false;
    int ordersFront = 0;
    int ordersOut = 0;
    bool interactive = false;

    // When true, grabEscape fails, so the indicator has to fall back to watchEscape.
    bool refuseGrab = false;
    // Records which Escape hook is live; onEscape holds the handler for either kind.
    enum class Escape { none, grabbed, watched } escape = Escape::none;
    std::function<void()> onEscape;
    // Set by watchPresses and cleared by stopWatchingPresses; tests check whether it is empty to
    // see if press watching is armed.
    std::function<void()> onPress;

    // Only queues the work at now plus delay; nothing runs until advance reaches that time.
    void after(std::chrono::milliseconds delay, std::function<void()> work) override {
        tasks.emplace(now + delay, std::move(work));
    }
    IndicatorScreens screens() const override { return layout; }
    void makePanel(IndicatorModel&, std::function<void()> click) override {
        ++panelsMade;
        onClick = std::move(click);
    }
    void movePanel(QPoint to) override { origin = to; }
    void orderFront() override {
        ++ordersFront;
        visible = true;
    }
    void orderOut() override {
        ++ordersOut;
        visible = false;
    }
    bool isPanelVisible() const override { return visible; }
    void setInteractive(bool on) override { interactive = on; }
    bool grabEscape(std::function<void()> handler) override {
        if (refuseGrab) return false;
        escape = Escape::grabbed;
        onEscape = std::move(handler);
        return true;
    }
    void watchEscape(std::function<void()> handler) override {
        escape = Escape::watched;
        onEscape = std::move(handler);
    }
    void releaseEscape() override {
        escape = Escape::none;
        onEscape = nullptr;
    }
    void watchPresses(std::function<void()> handler) override { onPress = std::move(handler); }
    void stopWatchingPresses() override { onPress = nullptr; }

    // Runs everything due up to `now + step`, in order, including work scheduled meanwhile.
    void advance(std::chrono::milliseconds step) {
        const auto until = now + step;
        // The loop re-reads begin on each pass, so work scheduled by a running task runs in the
        // same call if it falls due within the step, even at zero delay.
        while (!tasks.empty() && tasks.begin()->first <= until) {
            // The node is taken out before its work runs, so work that schedules more work never
            // touches the entry being run.
            auto node = tasks.extract(tasks.begin());
            // The clock stands at the task's due time while it runs, so after() calls inside it
            // count from that instant. For example, a task due at 100ms within a 300ms step that
            // schedules 260ms more lands at 360ms and waits for a later advance.
            now = node.key();
            node.mapped()();
        }
        // The clock ends at the step's end even when the last task ran earlier.
        now = until;
    }
    // Runs only work already due at the current instant, such as zero-delay follow-ups.
    void turn() { advance(0ms); }
};

// Two screens side by side; the card's panel origin on each.
const QRect leftScreen{0, 0, 1920, 1080};
// Expected panel origins for cards anchored on each screen. The right screen's x adds its 1920
// offset, and its y uses its 1024 height where the left uses 1080.
const QRect rightScreen{1920, 0, 1280, 1024};
const IndicatorAnchor onLeft{{100, 100, 800, 600}};
const IndicatorAnchor onRight{{2000, 100, 800, 600}};
const QPoint panelOnLeft{826 - 22, 1080 - 142 - 22};
const QPoint panelOnRight{1920 + 506 - 22, 1024 - 142 - 22};

class CorrectionIndicatorTest : public testing::Test {
protected:
    // The indicator takes ownership of the fake; desktop stays a raw view into it, valid as long
    // as the indicator lives.
    CorrectionIndicatorTest() {
        auto fake = std::make_unique<FakeDesktop>();
        desktop = fake.get();
        desktop->layout = {{{leftScreen, leftScreen}, {rightScreen, rightScreen}}, IndicatorScreen{leftScreen, leftScreen}};
        indicator = std::make_unique<CorrectionIndicator>(std::move(fake));
        indicator->onCancel = [this] { ++cancels; };
        indicator->onReport = [this] { ++reports; };
    }

    const IndicatorModel& model() const { return indicator->model(); }

    FakeDesktop* desktop;
    std::unique_ptr<CorrectionIndicator> indicator;
    int cancels = 0;
    int reports = 0;
};

TEST_F(CorrectionIndicatorTest, ARunIsPresentedOnceAndItsStagesChangeInPlace) {
    indicator->show(CorrectionStage::warmingUp, onRight);
    EXPECT_EQ(desktop->origin, panelOnRight);
    // Showing a stage grabs Escape at once, before any turn runs.
    EXPECT_EQ(desktop->escape, FakeDesktop::Escape::grabbed);
    // The first frame is the hidden look; the card comes on screen one turn later.
    EXPECT_FALSE(model().isOnScreen());
    desktop->turn();
    EXPECT_TRUE(model().isOnScreen());
    EXPECT_EQ(model().presentation(), IndicatorPresentation::working(CorrectionStage::warmingUp));

    // The second show comes 300ms into the run and carries the other anchor, so any move would
    // show up in origin.
    desktop->advance(300ms);
    indicator->show(CorrectionStage::correcting, onLeft);
    desktop->turn();
    EXPECT_EQ(model().presentation(), IndicatorPresentation::working(CorrectionStage::correcting));
    EXPECT_EQ(desktop->origin, panelOnRight) << "a later stage does not move the card";
    EXPECT_EQ(desktop->ordersFront, 1);
    EXPECT_EQ(desktop->panelsMade, 1);
    // A working card lets clicks pass through.
    EXPECT_FALSE(desktop->interactive);

    // Working cards never leave by themselves.
    desktop->advance(60s);
    EXPECT_TRUE(model().isOnScreen());
    EXPECT_EQ(desktop->ordersOut, 0);
}

struct DisplayCase {
    CorrectionOutcome outcome;
    bool canReport;
    std::chrono::milliseconds shownFor;
};
// Prints the kind as its number so gtest messages tell the parameter sets apart.
void PrintTo(const DisplayCase& c, std::ostream* out) { *out << int(c.outcome.kind) << (c.canReport ? " reportable" : ""); }

std::string displayCaseName(const testing::TestParamInfo<DisplayCase>& info) {
    // Indexed by int(kind), so the order must follow Kind's enumerators; the suffix keeps the
    // reportable corrected and unchanged cases apart from the plain ones.
    static const char* names[] = {"failed", "corrected", "copied", "unchanged", "cancelled"};
    return std::string(names[int(info.param.outcome.kind)]) + (info.param.canReport ? "_reportable" : "");
}

class DisplayTime : public CorrectionIndicatorTest, public testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayTime, EachOutcomeStaysItsTimeThenLeaves) {
    const DisplayCase& c = GetParam();
    indicator->show(CorrectionStage::correcting, onLeft);
    desktop->advance(1s);
    // Escape is released before the finish, so finish is checked on a run that no longer watches
    // the key.
    indicator->stopWatchingEscape();
    EXPECT_EQ(desktop->escape, FakeDesktop::Escape::none);
    indicator->finish(c.outcome, onRight, c.canReport);
    EXPECT_EQ(model().presentation(), IndicatorPresentation::finished(c.outcome));
    EXPECT_EQ(model().canReport(), c.canReport);
    EXPECT_EQ(desktop->interactive, c.canReport);
    EXPECT_EQ(desktop->origin, panelOnLeft) << "a card on screen stays where it is";

    // The card stays through shownFor minus one millisecond and starts leaving exactly at
    // shownFor: a copied card is on screen at 1399ms and leaving at 1400ms.
    desktop->advance(c.shownFor - 1ms);
    EXPECT_TRUE(model().isOnScreen());
    desktop->advance(1ms);
    EXPECT_FALSE(model().isOnScreen()) << "leaving";
    EXPECT_FALSE(desktop->interactive);
    EXPECT_TRUE(desktop->visible);
    // The panel is ordered out 260ms after leaving begins: still visible at 259ms and gone at
    // 260ms.
    desktop->advance(259ms);
    EXPECT_TRUE(desktop->visible) << "the exit animation still runs";
    desktop->advance(1ms);
    EXPECT_FALSE(desktop->visible);
    EXPECT_EQ(desktop->ordersOut, 1);
}

// Display time per outcome; a reportable card stays 2500ms whatever its kind.
INSTANTIATE_TEST_SUITE_P(Outcomes, DisplayTime,
                         testing::Values(DisplayCase{CorrectionOutcome::failed("Model not installed"), false, 1600ms},
                                         DisplayCase{CorrectionOutcome::corrected(), false, 800ms},
                                         DisplayCase{CorrectionOutcome::copied(), false, 1400ms},
                                         DisplayCase{CorrectionOutcome::unchanged(), false, 800ms},
                                         DisplayCase{CorrectionOutcome::cancelled(), false, 550ms},
                                         DisplayCase{CorrectionOutcome::corrected(), true, 2500ms},
                                         DisplayCase{CorrectionOutcome::unchanged(), true, 2500ms}),
                         displayCaseName);

TEST_F(CorrectionIndicatorTest, AFinishWithNoCardShowsItAtTheAnchorUnlessCancelled) {
    indicator->finish(CorrectionOutcome::cancelled(), onLeft, false);
    desktop->advance(5s);
    EXPECT_EQ(desktop->panelsMade, 0);
    EXPECT_EQ(desktop->ordersFront, 0);
    EXPECT_EQ(model().presentation(), IndicatorPresentation::working(CorrectionStage::correcting)) << "left as it was";

    // A finish that is not cancelled, with no card up, presents one at this finish's own anchor.
    indicator->finish(CorrectionOutcome::failed("Model not installed"), onRight, false);
    EXPECT_EQ(desktop->escape, FakeDesktop::Escape::none) << "a run without stages never watches Escape";
    desktop->turn();
    EXPECT_TRUE(model().isOnScreen());
    EXPECT_EQ(desktop->origin, panelOnRight);
    // The failure's message becomes the card's title.
    EXPECT_EQ(model().presentation().outcome().title, "Model not installed");
}

TEST_F(CorrectionIndicatorTest, ANewRunDuringTheDisplayMovesTheCardWithoutHidingIt) {
    indicator->finish(CorrectionOutcome::corrected(), onLeft, false);
    desktop->turn();
    // This is 400ms into the corrected card's 800ms display.
    desktop->advance(400ms);
    indicator->show(CorrectionStage::correcting, onRight);
    desktop->turn();
    EXPECT_EQ(desktop->origin, panelOnRight);
    EXPECT_TRUE(model().isOnScreen());
    // The first card's dismissal is stale.
    desktop->advance(10s);
    EXPECT_TRUE(model().isOnScreen());
    EXPECT_EQ(desktop->ordersOut, 0);
    EXPECT_EQ(desktop->ordersFront, 1) << "no second entry";
}

TEST_F(CorrectionIndicatorTest, ANewRunDuringTheExitAnimationKeepsThePanelAndComesBackIn) {
    indicator->finish(CorrectionOutcome::copied(), onLeft, false);
    desktop->turn();
    // This is 100ms into the 260ms exit that began when the 1400ms display ended.
    desktop->advance(1400ms + 100ms);
    ASSERT_FALSE(model().isOnScreen());
    indicator->show(CorrectionStage::warmingUp, onLeft);
    desktop->turn();
    EXPECT_TRUE(model().isOnScreen());
    // The exit's pending order-out must be dropped, or the panel would vanish under the new run.
    desktop->advance(2s);
    EXPECT_TRUE(desktop->visible);
    EXPECT_EQ(desktop->ordersOut, 0);
}

TEST_F(CorrectionIndicatorTest, ALaterFinishVoidsTheEarlierDismissal) {
    indicator->show(CorrectionStage::correcting, onLeft);
    desktop->turn();
    indicator->finish(CorrectionOutcome::copied(), onLeft, false);
    desktop->advance(1000ms);
    indicator->finish(CorrectionOutcome::failed("Nothing selected"), onLeft, false);
    desktop->advance(1000ms);  // past the first card's 1.4 s
    EXPECT_TRUE(model().isOnScreen());
    // The failure's 1600ms counts from the second finish at 1000ms, so the card leaves at 2600ms,
    // not at the copied card's 1400ms.
    desktop->advance(600ms);
    EXPECT_FALSE(model().isOnScreen());
}

TEST_F(CorrectionIndicatorTest, CancelledWhileWorkingIsShownBriefly) {
    indicator->show(CorrectionStage::correcting, onLeft);
    desktop->turn();
    indicator->finish(CorrectionOutcome::cancelled(), onRight, false);
    EXPECT_EQ(model().presentation(), IndicatorPresentation::finished(CorrectionOutcome::cancelled()));
    // A cancelled outcome stays 550ms even when it replaces a working card.
    desktop->advance(549ms);
    EXPECT_TRUE(model().isOnScreen());
    desktop->advance(1ms);
    EXPECT_FALSE(model().isOnScreen());
}

TEST_F(CorrectionIndicatorTest, EscapeCancelsOnlyWhileARunIsWorking) {
    indicator->show(CorrectionStage::correcting, onLeft);
    ASSERT_EQ(desktop->escape, FakeDesktop::Escape::grabbed);
    // The handler is called directly, as the platform would call it on a key press.
    desktop->onEscape();
    EXPECT_EQ(cancels, 0) << "never inside the key's own handling";
    // The cancel is queued with no delay, so one turn delivers it.
    desktop->turn();
    EXPECT_EQ(cancels, 1);

    indicator->show(CorrectionStage::correcting, onLeft);  // a later stage grabs nothing anew
    EXPECT_EQ(desktop->escape, FakeDesktop::Escape::grabbed);
    indicator->stopWatchingEscape();
    indicator->finish(CorrectionOutcome::cancelled(), onLeft, false);
    EXPECT_EQ(desktop->escape, FakeDesktop::Escape::none);
}

TEST_F(CorrectionIndicatorTest, ARefusedGrabFallsBackToWatchingAndSaysSo) {
    std::vector<std::string> lines;
    // The sink collects log lines only while it is in scope, so the test sees just the line from
    // this show.
    SystemLog::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
    desktop->refuseGrab = true;
    indicator->show(CorrectionStage::warmingUp, onLeft);
    EXPECT_EQ(desktop->escape, FakeDesktop::Escape::watched);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[Tarnovel] Escape key grab unavailable; Escape will reach the app below");
    // The watched handler defers its cancel just like the grabbed one.
    desktop->onEscape();
    desktop->turn();
    EXPECT_EQ(cancels, 1);
    indicator->finish(CorrectionOutcome::cancelled(), onLeft, false);
    EXPECT_EQ(desktop->escape, FakeDesktop::Escape::none);
}

TEST_F(CorrectionIndicatorTest, AReportableCardIsDismissedByAPressOnlyAfterTheArmingDelay) {
    indicator->finish(CorrectionOutcome::corrected(), onLeft, true);
    desktop->turn();
    // Press watching arms 450ms after the card appears: not at 449ms, but at 450ms.
    desktop->advance(449ms);
    EXPECT_FALSE(desktop->onPress) << "not armed yet";
    desktop->advance(1ms);
    ASSERT_TRUE(desktop->onPress);
    // A press dismisses at once and raises no report.
    desktop->onPress();
    EXPECT_FALSE(model().isOnScreen());
    EXPECT_FALSE(model().canReport());
    EXPECT_FALSE(desktop->interactive);
    EXPECT_FALSE(desktop->onPress) << "watching ends with the dismissal";
    // The 260ms exit then runs as usual.
    desktop->advance(260ms);
    EXPECT_FALSE(desktop->visible);
    EXPECT_EQ(reports, 0);
}

TEST_F(CorrectionIndicatorTest, ANewRunBeforeTheArmingVoidsIt) {
    indicator->finish(CorrectionOutcome::unchanged(), onLeft, true);
    // The new run comes at 200ms, before the 450ms arming.
    desktop->advance(200ms);
    indicator->show(CorrectionStage::correcting, onLeft);
    // Time passes the arming point, yet no watch appears and the card stays click-through.
    desktop->advance(1s);
    EXPECT_FALSE(desktop->onPress);
    EXPECT_FALSE(desktop->interactive);
    EXPECT_FALSE(model().canReport());
}

TEST_F(CorrectionIndicatorTest, AFinishWithoutReportingLeavesAnArmedWatchInPlace) {
    indicator->finish(CorrectionOutcome::corrected(), onLeft, true);
    desktop->advance(500ms);
    ASSERT_TRUE(desktop->onPress);
    // A finish that cannot report turns interactivity off but leaves the armed press watch as it
    // was.
    indicator->finish(CorrectionOutcome::copied(), onLeft, false);
    EXPECT_TRUE(desktop->onPress);
    EXPECT_FALSE(desktop->interactive);
}

TEST_F(CorrectionIndicatorTest, TheReportButtonDismissesAndReportsOncePerClick) {
    indicator->finish(CorrectionOutcome::corrected(), onLeft, true);
    desktop->turn();
    ASSERT_TRUE(desktop->onClick);
    EXPECT_TRUE(desktop->interactive);
    // One click raises exactly one report and starts the card's exit.
    desktop->onClick();
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(model().isOnScreen());
    EXPECT_FALSE(desktop->interactive) << "clicks pass through a leaving card";
    desktop->advance(260ms);
    EXPECT_FALSE(desktop->visible);
}

}  // namespace
}  // namespace tarnovel
