// The indicator on a real X server with a window manager, beside a target application that
// holds the keyboard focus.
#include "workflow/correction_indicator.hpp"

#include "desktop/desktop_testing.hpp"
#include "shell/translation_catalogue.hpp"
#include "platform/log/system_log.hpp"
#include "platform/x11/key_combination.hpp"
#include "platform/x11/synthetic_keys.hpp"
#include "platform/x11/x11_connection.hpp"
#include "workflow/correction_indicator_card.hpp"
#include "workflow/indicator_model.hpp"
#include "workflow/indicator_panel.hpp"
#include "workflow/indicator_report_target.hpp"
#include "workflow/indicator_x11_platform.hpp"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolTip>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cstdlib>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tarnovel {
namespace {

using namespace std::chrono_literals;
using testing::pumpFor;
using testing::pumpUntil;
using testing::TargetApp;
using testing::xdotool;

// The bench's screen is 1280 × 1024 with no panels: the card sits at (506, 882).
constexpr QRect cardOnScreen{506, 882, 268, 46};
constexpr QPoint buttonCentre{484 + 253 + 14, 860 + 31 + 14};
constexpr QPoint cardTextArea{560, 905};

void ensureWidgets() {
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "tarnovel-indicator-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: the X connections of the test outlive it otherwise at exit.
    new QApplication(argc, argv);
}

// Our own view of the server, beside Qt's: who has the focus, and which keys a window gets.
class ServerView {
public:
    ServerView() : display_(XOpenDisplay(nullptr)) {
        // As the target sees keys: without the release the server otherwise puts before a
        // press for clients that do not tell repeats apart.
        Bool supported = False;
        if (display_ != nullptr) XkbSetDetectableAutoRepeat(display_, True, &supported);
    }
    ~ServerView() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Display* display() const { return display_; }

    Window focus() const {
        Window window = None;
        int revert = 0;
        XGetInputFocus(display_, &window, &revert);
        return window;
    }

    bool viewable(Window window) const {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
    }

    bool overrideRedirect(Window window) const {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, window, &attributes) && attributes.override_redirect;
    }

    // Key events delivered to `window` from now on (X lets any client listen to them).
    void listenToKeys(Window window) {
        XSelectInput(display_, window, KeyPressMask | KeyReleaseMask);
        XSync(display_, False);
    }

    // The (type, key code) of every key event seen so far.
    const std::vector<std::pair<int, unsigned>>& keys() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == KeyPress || event.type == KeyRelease) keys_.emplace_back(event.type, event.xkey.keycode);
        }
        return keys_;
    }

    int count(int type, KeySym keysym) {
        const unsigned code = XKeysymToKeycode(display_, keysym);
        int n = 0;
        for (const auto& [t, c] : keys()) n += t == type && c == code;
        return n;
    }

    // A key typed by "someone else": XTest, not through our synthetic keys and their ledger.
    void tap(KeySym keysym) {
        const KeyCode code = XKeysymToKeycode(display_, keysym);
        XTestFakeKeyEvent(display_, code, True, 0);
        XTestFakeKeyEvent(display_, code, False, 10);
        XSync(display_, False);
    }

private:
    Display* display_;
    std::vector<std::pair<int, unsigned>> keys_;
};

class IndicatorDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureWidgets();
        ASSERT_NE(view_.display(), nullptr);
        target_ = std::make_unique<TargetApp>();
        ASSERT_TRUE(target_->ready());
        targetWindow_ = target_->state().value("window").toString().toULong();
        // Under the card, so that clicks that pass through the panel land in the target.
        ASSERT_EQ(xdotool({"windowmove", QString::number(targetWindow_), "380", "820"}), 0);
        ASSERT_EQ(xdotool({"windowsize", QString::number(targetWindow_), "520", "200"}), 0);
        ASSERT_TRUE(target_->prepareLine("tekst za ispravku", 0, 5));
        ASSERT_TRUE(pumpUntil([&] { return view_.focus() != None && view_.focus() != PointerRoot; }));
        focus_ = view_.focus();

        auto platform = std::make_unique<IndicatorX11Platform>();
        platform_ = platform.get();
        indicator_ = std::make_unique<CorrectionIndicator>(std::move(platform));
        indicator_->onCancel = [this] { ++cancels_; };
        indicator_->onReport = [this] { ++reports_; };
    }

    Window panelWindow() const { return platform_->panel() != nullptr ? platform_->panel()->winId() : None; }
    bool panelUp() const { return panelWindow() != None && view_.viewable(panelWindow()); }
    bool onScreen() const { return indicator_->model().isOnScreen(); }
    QString targetFocus() { return target_->state().value("focus").toString(); }

    void click(QPoint at) {
        ASSERT_EQ(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}), 0);
    }

    ServerView view_;
    std::unique_ptr<TargetApp> target_;
    unsigned long targetWindow_ = 0;
    Window focus_ = None;
    IndicatorX11Platform* platform_ = nullptr;
    std::unique_ptr<CorrectionIndicator> indicator_;
    int cancels_ = 0;
    int reports_ = 0;
};

TEST_F(IndicatorDesktopTest, ThePanelComesUpOverTheTargetWithoutTakingTheFocus) {
    indicator_->show(CorrectionStage::warmingUp, IndicatorAnchor{{380, 820, 520, 200}});
    ASSERT_TRUE(pumpUntil([&] { return panelUp() && onScreen(); }));
    EXPECT_TRUE(view_.overrideRedirect(panelWindow())) << "above every managed window, on every workspace";
    EXPECT_EQ(platform_->panel()->geometry(), QRect(cardOnScreen.topLeft() - QPoint(22, 22), QSize(312, 90)));

    indicator_->show(CorrectionStage::correcting, std::nullopt);
    indicator_->stopWatchingEscape();
    indicator_->finish(CorrectionOutcome::corrected(), std::nullopt, true);
    // The focus stays where it was the whole time, as the server tells it.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500) {
        pumpFor(50ms);
        ASSERT_EQ(view_.focus(), focus_) << "after " << clock.elapsed() << " ms";
    }
    EXPECT_EQ(targetFocus(), "line");
    EXPECT_TRUE(target_->state().value("active").toBool());
    // It leaves by itself.
    EXPECT_TRUE(pumpUntil([&] { return !panelUp(); }, 5s));
}

TEST_F(IndicatorDesktopTest, ClicksPassThroughTheCardButTheReportButtonTakesItsOwn) {
    // Without a report button every click passes, also where the button would be.
    indicator_->finish(CorrectionOutcome::copied(), std::nullopt, false);
    ASSERT_TRUE(pumpUntil([&] { return panelUp() && onScreen(); }));
    pumpFor(100ms);
    click(buttonCentre);
    EXPECT_TRUE(pumpUntil([&] { return targetFocus() == "text"; })) << "the click reached the target below";
    ASSERT_TRUE(pumpUntil([&] { return !panelUp(); }, 5s));

    // A reportable card: the button calls the report action once and keeps the focus where it is.
    ASSERT_TRUE(target_->prepareLine("tekst", 0, 2));
    indicator_->finish(CorrectionOutcome::corrected(), std::nullopt, true);
    ASSERT_TRUE(pumpUntil([&] { return panelUp() && onScreen(); }));
    pumpFor(600ms);
    click(buttonCentre);
    ASSERT_TRUE(pumpUntil([&] { return reports_ > 0; }));
    pumpFor(300ms);
    EXPECT_EQ(reports_, 1);
    EXPECT_FALSE(onScreen());
    EXPECT_EQ(targetFocus(), "line");
    EXPECT_EQ(view_.focus(), focus_);
    ASSERT_TRUE(pumpUntil([&] { return !panelUp(); }, 5s));

    // Elsewhere on a reportable card the click reaches the target and dismisses the card.
    indicator_->finish(CorrectionOutcome::unchanged(), std::nullopt, true);
    ASSERT_TRUE(pumpUntil([&] { return panelUp() && onScreen(); }));
    pumpFor(600ms);
    click(cardTextArea);
    EXPECT_TRUE(pumpUntil([&] { return targetFocus() == "text"; }));
    EXPECT_TRUE(pumpUntil([&] { return !onScreen(); }, 2s)) << "dismissed well before its 2.5 s";
    EXPECT_EQ(reports_, 1);
}

TEST_F(IndicatorDesktopTest, EscapeCancelsOnceAndNeverReachesTheTarget) {
    view_.listenToKeys(focus_);
    indicator_->show(CorrectionStage::correcting, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return panelUp(); }));
    // Typed through XTest as xdotool does, without the lone release xdotool sends before a key.
    view_.tap(XK_Escape);
    ASSERT_TRUE(pumpUntil([&] { return cancels_ > 0; }));
    pumpFor(300ms);
    EXPECT_EQ(cancels_, 1);
    EXPECT_EQ(view_.count(KeyPress, XK_Escape), 0);
    EXPECT_EQ(view_.count(KeyRelease, XK_Escape), 0);

    // Once the run has ended, Escape is the target's again.
    indicator_->stopWatchingEscape();
    indicator_->finish(CorrectionOutcome::cancelled(), std::nullopt, false);
    view_.tap(XK_Escape);
    EXPECT_TRUE(pumpUntil([&] { return view_.count(KeyRelease, XK_Escape) == 1; }));
    EXPECT_EQ(view_.count(KeyPress, XK_Escape), 1);
    EXPECT_EQ(cancels_, 1);
}

TEST_F(IndicatorDesktopTest, EscapeHeldByAnotherClientStillCancelsAndIsLogged) {
    ServerView other;
    const KeyCode escape = XKeysymToKeycode(other.display(), XK_Escape);
    XGrabKey(other.display(), escape, 0, DefaultRootWindow(other.display()), False, GrabModeAsync, GrabModeAsync);
    XSync(other.display(), False);

    std::vector<std::string> lines;
    SystemLog::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
    indicator_->show(CorrectionStage::correcting, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return panelUp(); }));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[Tarnovel] Escape key grab unavailable; Escape will reach the app below"),
              lines.end());
    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    EXPECT_TRUE(pumpUntil([&] { return cancels_ == 1; }));

    // The watching ends with the run.
    indicator_->stopWatchingEscape();
    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    pumpFor(300ms);
    EXPECT_EQ(cancels_, 1);
}

TEST_F(IndicatorDesktopTest, OnlyARealPressAfterTheArmingDismissesAReportableCard) {
    indicator_->finish(CorrectionOutcome::corrected(), std::nullopt, true);
    view_.tap(XK_a);  // at once: before the arming
    ASSERT_TRUE(pumpUntil([&] { return panelUp() && onScreen(); }));
    pumpFor(700ms);
    EXPECT_TRUE(onScreen()) << "a press before the arming does not count";

    // Our own paste is no press of the user's.
    platform::SyntheticKeys keys(platform::X11Connection::shared());
    ASSERT_EQ(keys.post(platform::KeyCombination::of(XK_v, {platform::KeyModifier::control})), std::nullopt);
    pumpFor(400ms);
    EXPECT_TRUE(onScreen()) << "the synthetic paste dismissed the card";

    view_.tap(XK_a);
    EXPECT_TRUE(pumpUntil([&] { return !onScreen(); }, 1s));
    EXPECT_EQ(reports_, 0);
}

// The report button is drawn, not a widget of its own; it still has a tooltip, an accessible
// name and role, and an assistive tool's press reports as a click does.
TEST_F(IndicatorDesktopTest, TheReportButtonHasATooltipAndAnAccessibleNameAndAction) {
    indicator_->finish(CorrectionOutcome::corrected(), std::nullopt, true);
    ASSERT_TRUE(pumpUntil([&] { return panelUp() && onScreen(); }));
    auto* panel = static_cast<IndicatorPanel*>(platform_->panel());
    IndicatorReportTarget& target = panel->reportTarget();
    EXPECT_TRUE(target.isVisible());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&target);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Report this correction");
    ASSERT_NE(accessible->actionInterface(), nullptr);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(pumpUntil([&] { return reports_ == 1; }));

    // Resting the pointer on the button shows its tooltip, though the panel is never active.
    indicator_->finish(CorrectionOutcome::corrected(), std::nullopt, true);
    ASSERT_TRUE(pumpUntil([&] { return panelUp() && onScreen(); }));
    pumpFor(400ms);
    ASSERT_EQ(xdotool({"mousemove", QString::number(buttonCentre.x() - 6), QString::number(buttonCentre.y())}), 0);
    pumpFor(50ms);
    ASSERT_EQ(xdotool({"mousemove", QString::number(buttonCentre.x()), QString::number(buttonCentre.y())}), 0);
    EXPECT_TRUE(pumpUntil([&] { return QToolTip::isVisible(); }, 3s));
    EXPECT_EQ(QToolTip::text(), "Report this correction");
    EXPECT_EQ(reports_, 1) << "hovering reports nothing";

    // Not offered, not there.
    indicator_->finish(CorrectionOutcome::copied(), std::nullopt, false);
    ASSERT_TRUE(pumpUntil([&] { return !panel->reportTarget().isVisible(); }));
}

// The X11 desktop with the clock stopped: cards stay until the next one, however long the
// screenshots take.
class StoppedClock final : public IndicatorPlatform {
public:
    IndicatorX11Platform& desktop() { return desktop_; }
    void after(std::chrono::milliseconds delay, std::function<void()> work) override {
        if (delay == 0ms) desktop_.after(delay, std::move(work));
    }
    IndicatorScreens screens() const override { return desktop_.screens(); }
    void makePanel(IndicatorModel& model, std::function<void()> onClick) override { desktop_.makePanel(model, onClick); }
    void movePanel(QPoint origin) override { desktop_.movePanel(origin); }
    void orderFront() override { desktop_.orderFront(); }
    void orderOut() override { desktop_.orderOut(); }
    bool isPanelVisible() const override { return desktop_.isPanelVisible(); }
    void setInteractive(bool interactive) override { desktop_.setInteractive(interactive); }
    bool grabEscape(std::function<void()> onEscape) override { return desktop_.grabEscape(onEscape); }
    void watchEscape(std::function<void()> onEscape) override { desktop_.watchEscape(onEscape); }
    void releaseEscape() override { desktop_.releaseEscape(); }
    void watchPresses(std::function<void()> onPress) override { desktop_.watchPresses(onPress); }
    void stopWatchingPresses() override { desktop_.stopWatchingPresses(); }

private:
    IndicatorX11Platform desktop_;
};

// Every text the card can show fits on it whole, in English and in Bosnian, with the fonts of
// the desktop: its own titles and hints, each in the room it has where it shows (beside the
// report button on a card that offers reporting), and every failure title the application
// gives it, which the catalogue holds in the card's context.
TEST(IndicatorTexts, EveryTextTheCardCanShowFitsItInEnglishAndBosnian) {
    ensureWidgets();
    const auto catalogue =
        testing::readCatalogue(QStringLiteral(TARNOVEL_SOURCE_DIR "/resources/translations/workflow_bs.ts"));
    ASSERT_TRUE(catalogue.has_value());
    QStringList failureTitles;
    for (const auto& message : *catalogue) {
        if (message.context == u"tarnovel::CorrectionIndicatorCard" && message.comment == u"failure title")
            failureTitles << message.source;
    }
    // The catalogue is lupdate's view of the sources (the catalogue test keeps it so).
    ASSERT_TRUE(failureTitles.contains("Accessibility needed")) << "no failure titles in the card's context";

    struct Shown {
        IndicatorPresentation presentation;
        bool reportable;
    };
    const std::vector<Shown> shown{
        {IndicatorPresentation::working(CorrectionStage::warmingUp), false},
        {IndicatorPresentation::working(CorrectionStage::correcting), false},
        {IndicatorPresentation::finished(CorrectionOutcome::corrected()), true},
        {IndicatorPresentation::finished(CorrectionOutcome::unchanged()), true},
        {IndicatorPresentation::finished(CorrectionOutcome::copied()), false},
        {IndicatorPresentation::finished(CorrectionOutcome::copied(true)), false},
        {IndicatorPresentation::finished(CorrectionOutcome::cancelled()), false},
    };
    const QFontMetricsF title(CorrectionIndicatorCard::titleFont(QApplication::font()));
    const QFontMetricsF subtitle(CorrectionIndicatorCard::subtitleFont(QApplication::font()));
    for (const bool bosnian : {false, true}) {
        SCOPED_TRACE(bosnian ? "Bosnian" : "English");
        QTranslator catalogueFile;
        if (bosnian) {
            ASSERT_TRUE(catalogueFile.load(":/i18n/workflow_bs.qm"));
            QCoreApplication::installTranslator(&catalogueFile);
        }
        const auto expectFits = [](const QFontMetricsF& metrics, const QString& text, bool reportable) {
            const qreal room = CorrectionIndicatorCard::textRoom(reportable);
            EXPECT_LE(metrics.horizontalAdvance(text), room)
                << '"' << text.toStdString() << "\" is cut: " << metrics.horizontalAdvance(text) << " of " << room
                << " pixels";
        };
        for (const Shown& s : shown) {
            expectFits(title, CorrectionIndicatorCard::title(s.presentation), s.reportable);
            expectFits(subtitle, CorrectionIndicatorCard::subtitle(s.presentation), s.reportable);
        }
        for (const QString& failure : failureTitles) {
            const QString text = QCoreApplication::translate("tarnovel::CorrectionIndicatorCard",
                                                             failure.toUtf8().constData(), "failure title");
            if (bosnian) {
                EXPECT_NE(text, failure) << failure.toStdString() << " has no Bosnian title";
            }
            // A failure card never offers a report.
            expectFits(title, text, false);
        }
        if (bosnian) QCoreApplication::removeTranslator(&catalogueFile);
    }
}

// Every presentation as it looks on screen, with and without a compositing manager. With
// TARNOVEL_SCREENSHOT_DIR set, each is saved there as a PNG.
enum class Page { target, white, dark };
struct LookSetting {
    bool composited;
    bool bosnian;
    Page page = Page::target;  // what lies below the card: the target application or a plain page
};
const char* pageName(Page page) { return page == Page::white ? "white" : page == Page::dark ? "dark" : ""; }
void PrintTo(const LookSetting& s, std::ostream* out) {
    *out << (s.composited ? "composited" : "opaque") << (s.bosnian ? ", Bosnian" : "") << " " << pageName(s.page);
}

class IndicatorLooks : public IndicatorDesktopTest, public ::testing::WithParamInterface<LookSetting> {
protected:
    // The screen around the panel.
    static constexpr QRect area{440, 830, 400, 150};

    // What the server shows there now (a compositor draws onto the root window).
    QImage capture(const QString& name) {
        XImage* shot = XGetImage(view_.display(), DefaultRootWindow(view_.display()), area.x(), area.y(),
                                 area.width(), area.height(), AllPlanes, ZPixmap);
        if (shot == nullptr) return {};
        QImage image(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < area.width(); ++x) row[x] = 0xff000000u | (XGetPixel(shot, x, y) & 0xffffffu);
        }
        XDestroyImage(shot);
        const QByteArray out = qgetenv("TARNOVEL_SCREENSHOT_DIR");
        if (!out.isEmpty() && !name.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(out));
            image.save(QDir(QString::fromLocal8Bit(out)).filePath(name + ".png"));
        }
        return image;
    }

    QColor at(const QImage& image, QPoint global) { return image.pixelColor(global - area.topLeft()); }
};

TEST_P(IndicatorLooks, EveryCardIsDrawnWholeAndTheRestOfThePanelIsClear) {
    const bool composited = GetParam().composited;
    QTranslator bosnian;
    if (GetParam().bosnian) {
        ASSERT_TRUE(bosnian.load(":/i18n/workflow_bs.qm"));
        QCoreApplication::installTranslator(&bosnian);
        EXPECT_EQ(CorrectionIndicatorCard::title(IndicatorPresentation::working(CorrectionStage::warmingUp)),
                  QString::fromUtf8("Učitavanje modela…"));
    }
    const Page page = GetParam().page;
    const QString prefix = QString(composited ? "composited" : "opaque") + (GetParam().bosnian ? "-bs" : "") +
                           (page == Page::target ? QString() : QString("-") + pageName(page));
    auto clock = std::make_unique<StoppedClock>();
    platform_ = &clock->desktop();
    indicator_ = std::make_unique<CorrectionIndicator>(std::move(clock));
    QProcess compositor;
    if (composited) {
        compositor.start("xcompmgr", {});
        ASSERT_TRUE(compositor.waitForStarted());
        const Atom selection = XInternAtom(view_.display(), "_NET_WM_CM_S0", False);
        ASSERT_TRUE(pumpUntil([&] { return XGetSelectionOwner(view_.display(), selection) != None; }));
    }
    target_->command({"set-text", "Kad sam dosao kuci, zena je vec spavala. Sutra cemo ici na pijacu "
                                  "po povrce i voce, a poslije cemo svratiti kod komsije."});
    // A plain white or black page over the target, as a web page or a dark editor would be.
    std::unique_ptr<QWidget> pageWindow;
    if (page != Page::target) {
        pageWindow = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        pageWindow->setAttribute(Qt::WA_ShowWithoutActivating);
        QPalette colours = pageWindow->palette();
        colours.setColor(QPalette::Window, page == Page::white ? Qt::white : Qt::black);
        pageWindow->setPalette(colours);
        pageWindow->setAutoFillBackground(true);
        pageWindow->setGeometry(area.adjusted(-40, -40, 40, 40));
        pageWindow->show();
        ASSERT_TRUE(pumpUntil([&] { return view_.viewable(pageWindow->winId()); }));
    }
    pumpFor(300ms);
    const QImage before = capture({});
    ASSERT_FALSE(before.isNull());

    struct Look {
        const char* name;
        std::function<void()> present;
    };
    const std::vector<Look> looks{
        {"warming-up", [&] { indicator_->show(CorrectionStage::warmingUp, std::nullopt); }},
        {"correcting", [&] { indicator_->show(CorrectionStage::correcting, std::nullopt); }},
        {"done", [&] { indicator_->finish(CorrectionOutcome::corrected(), std::nullopt, false); }},
        {"done-reportable", [&] { indicator_->finish(CorrectionOutcome::corrected(), std::nullopt, true); }},
        {"copied", [&] { indicator_->finish(CorrectionOutcome::copied(), std::nullopt, false); }},
        {"copied-terminal", [&] { indicator_->finish(CorrectionOutcome::copied(true), std::nullopt, false); }},
        {"unchanged-reportable", [&] { indicator_->finish(CorrectionOutcome::unchanged(), std::nullopt, true); }},
        {"cancelled", [&] { indicator_->finish(CorrectionOutcome::cancelled(), std::nullopt, false); }},
        {"failed", [&] {
             indicator_->finish(CorrectionOutcome::failed(GetParam().bosnian ? "Model nije instaliran" : "Model not installed"),
                                std::nullopt, false);
         }},
        {"failed-accessibility", [&] {
             indicator_->finish(CorrectionOutcome::failed(QCoreApplication::translate(
                                    "tarnovel::CorrectionIndicatorCard", "Accessibility needed", "failure title")),
                                std::nullopt, false);
         }},
        {"failed-too-long", [&] {
             indicator_->finish(CorrectionOutcome::failed(GetParam().bosnian ? QString::fromUtf8("Označeni tekst je predug")
                                                                             : QString("Selection too long")),
                                std::nullopt, false);
         }},
        {"failed-long", [&] {
             indicator_->finish(CorrectionOutcome::failed("The selection could not be read from this application at all"),
                                std::nullopt, false);
         }},
    };
    auto* panel = static_cast<IndicatorPanel*>(nullptr);
    for (const Look& look : looks) {
        // From a working card for the outcomes, as a run shows them.
        if (std::string_view(look.name).substr(0, 4) != "warm" && std::string_view(look.name) != "correcting")
            indicator_->show(CorrectionStage::correcting, std::nullopt);
        indicator_->stopWatchingEscape();
        look.present();
        ASSERT_TRUE(pumpUntil([&] { return panelUp() && onScreen(); })) << look.name;
        panel = static_cast<IndicatorPanel*>(platform_->panel());
        EXPECT_EQ(panel->card().isOpaque(), !composited);
        panel->card().finishAnimations();
        // Until the card holds still (the spinner aside): the compositor repaints in its own time.
        const QPoint corner = cardOnScreen.topLeft() - QPoint(20, 20);
        const QPoint inside = cardOnScreen.topLeft() + QPoint(33, 6);
        const QPoint belowCard = QPoint(cardOnScreen.center().x(), cardOnScreen.bottom() + 4);
        const QPoint text = cardOnScreen.topLeft() + QPoint(40, 12);
        const auto probes = [&](const QImage& image) {
            return std::vector<QColor>{at(image, corner), at(image, inside), at(image, belowCard), at(image, text)};
        };
        QImage shot = capture({});
        for (int tries = 0; tries < 20; ++tries) {
            pumpFor(100ms);
            const QImage again = capture(QString("%1-%2").arg(prefix, look.name));
            const bool still = probes(again) == probes(shot);
            shot = again;
            if (still) break;
        }
        ASSERT_FALSE(shot.isNull());

        // The panel's corner, far from the card, shows what lies below it.
        EXPECT_EQ(at(shot, corner), at(before, corner)) << look.name;
        // Inside the card (between the icon and the text) the card's own fill covers the target.
        EXPECT_NE(at(shot, inside), at(before, inside)) << look.name;
        EXPECT_GT(at(shot, inside).lightness(), 150) << look.name << ": a light card, not a black box";
        if (!composited && page != Page::target) {
            // No shadow here: the card's own edge must part it from a page as light or as dark.
            const QPoint edge(cardOnScreen.center().x(), cardOnScreen.top());
            EXPECT_GT(std::abs(at(shot, edge).lightness() - at(before, edge).lightness()), 40) << look.name;
            EXPECT_GT(std::abs(at(shot, edge).lightness() - at(shot, edge + QPoint(0, 3)).lightness()), 40) << look.name;
        }
        if (composited && page != Page::dark) {
            // A soft shadow just below the card: darker than what is below, far from black.
            EXPECT_LT(at(shot, belowCard).lightness(), at(before, belowCard).lightness()) << look.name;
            EXPECT_GT(at(shot, belowCard).lightness(), 120) << look.name;
        } else {
            EXPECT_EQ(at(shot, belowCard), at(before, belowCard)) << look.name << ": no shadow without a compositor";
        }
    }
    if (composited) {
        compositor.terminate();
        compositor.waitForFinished(2000);
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, IndicatorLooks,
                         ::testing::Values(LookSetting{false, false}, LookSetting{true, false}, LookSetting{false, true},
                                           LookSetting{true, true}, LookSetting{false, false, Page::white},
                                           LookSetting{true, false, Page::white}, LookSetting{false, false, Page::dark},
                                           LookSetting{true, false, Page::dark}),
                         [](const ::testing::TestParamInfo<LookSetting>& info) {
                             return std::string(info.param.composited ? "composited" : "opaque") +
                                    (info.param.bosnian ? "_bosnian" : "") +
                                    (info.param.page == Page::target ? "" : std::string("_") + pageName(info.param.page));
                         });

}  // namespace
}  // namespace tarnovel
