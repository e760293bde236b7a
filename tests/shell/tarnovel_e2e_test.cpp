// The whole program on the desktop bench: the application binary with a home of its own, a
// tray host, the AT-SPI bus and the Qt target window; the shortcut pressed with xdotool.
#include "desktop/desktop_testing.hpp"
#include "platform/archive/test_archive_writer.hpp"
#include "platform/http/loopback_http_server.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>

#include <memory>

namespace tarnovel {
namespace {

using namespace std::chrono_literals;
using testing::pumpFor;
using testing::pumpUntil;
using testing::TargetApp;
using testing::xdotool;

const QString kApplication = QStringLiteral(TARNOVEL_BINARY_DIR "/tests/shell/tarnovel-e2e");
const QString kScreenshots = QStringLiteral(TARNOVEL_BINARY_DIR "/screenshots/e2e");
const QString kTyped = QStringLiteral("Zasto je zena otisla u skolu? Djuro ne zna.");
const QString kCorrected = QString::fromUtf8("Zašto je žena otišla u školu? Đuro ne zna.");

bool setBusEnabled(bool enabled) {
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set");
    call << QString("org.a11y.Status") << QString("IsEnabled") << QVariant::fromValue(QDBusVariant(enabled));
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

// The display the bench runs the test on.
QString benchDisplay() { return QString::fromLocal8Bit(qgetenv("DISPLAY")); }

// Names that carry the display session: for ":N", "display_N" and "display-N".
QString sessionOf(const QString& display) { return display.section(':', 1).section('.', 0, 0); }

// Whether the copy of `display` answers on the session bus.
bool onBus(const QString& display = benchDisplay()) {
    return QDBusConnection::sessionBus()
        .interface()
        ->isServiceRegistered("com.tarnovel.Tarnovel.display_" + sessionOf(display))
        .value();
}

void screenshot(const QString& name) {
    QDir().mkpath(kScreenshots);
    testing::run("import", {"-window", "root", kScreenshots + "/" + name + ".png"});
}

// Output of a program run to its end.
QString outputOf(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Whether a clipboard manager has claimed the CLIPBOARD_MANAGER selection.
bool clipboardManagerRuns() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const bool owned = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD_MANAGER", False)) != None;
    XCloseDisplay(display);
    return owned;
}

// A program of the bench, stopped by its process id when the object goes.
class Helper final {
public:
    Helper(const QString& program, const QStringList& arguments) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
        process_.waitForStarted(5000);
    }
    ~Helper() {
        process_.terminate();
        if (!process_.waitForFinished(2000)) process_.kill();
        process_.waitForFinished(1000);
    }

private:
    QProcess process_;
};

// The folders of one user: preferences, data, state and cache. Kept across starts of the
// application within a test.
class Home final {
public:
    Home() {
        for (const char* sub : {"config/Tarnovel", "data", "state", "cache"}) QDir(dir_.path()).mkpath(sub);
    }
    QString path(const QString& sub) const { return dir_.filePath(sub); }
    // Onboarding done before: the window would otherwise open (and take the focus) at start.
    void completeOnboarding(const char* language = "system") const {
        QFile file(path("config/Tarnovel/defaults.json"));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(QJsonObject{{"didCompleteOnboarding", true}, {"appLanguage", language}}).toJson());
    }
    QJsonObject defaults() const {
        QFile file(path("config/Tarnovel/defaults.json"));
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object();
    }

private:
    QTemporaryDir dir_;
};

// The application binary, run on a terminal of its own (`script`) so that its log lines,
// which go to standard error only on a terminal, are kept in a file.
class Tarnovel final {
public:
    explicit Tarnovel(const Home& home, QStringList environment = {})
        : log_(home.path("log-%1.txt")), display_(benchDisplay()) {
        static int starts = 0;
        log_ = log_.arg(++starts);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home.path("config"));
        env.insert("XDG_DATA_HOME", home.path("data"));
        env.insert("XDG_STATE_HOME", home.path("state"));
        env.insert("XDG_CACHE_HOME", home.path("cache"));
        for (const QString& entry : environment) env.insert(entry.section('=', 0, 0), entry.section('=', 1));
        display_ = env.value("DISPLAY");
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("script", {"-qfec", kApplication, log_});
        process_.waitForStarted(5000);
    }
    ~Tarnovel() {
        if (process_.state() == QProcess::NotRunning) return;
        signal(SIGKILL);
        process_.waitForFinished(2000);
    }

    // Up once it answers on the session bus.
    bool waitUntilUp() { return pumpUntil([&] { return onBus(display_); }, 30s); }
    bool waitForExit(std::chrono::milliseconds timeout = 10s) {
        return pumpUntil([&] { return process_.state() == QProcess::NotRunning; }, timeout);
    }
    int exitCode() const { return process_.exitCode(); }

    // The application's own process id, which it writes into its lock.
    qint64 pid() const {
        QFile lock(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + "/Tarnovel-display-" + sessionOf(display_) +
                   ".lock");
        lock.open(QIODevice::ReadOnly);
        return lock.readAll().trimmed().toLongLong();
    }
    void signal(int number) const {
        if (const qint64 id = pid(); id > 0) ::kill(static_cast<pid_t>(id), number);
    }
    QString log() const {
        QFile file(log_);
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }
    bool waitForLog(const QString& fragment, std::chrono::milliseconds timeout = 10s) const {
        return pumpUntil([&] { return log().contains(fragment); }, timeout);
    }

    // The tray icon's window: the application's small window docked in the tray host (its
    // other windows, the card among them, carry the same name).
    QString trayWindow() const {
        const QStringList windows = outputOf("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid()),
                                                         "--name", "^Tarnovel$"})
                                        .split('\n', Qt::SkipEmptyParts);
        for (const QString& window : windows) {
            const QString geometry = outputOf("xdotool", {"getwindowgeometry", "--shell", window});
            const int width = geometry.section("WIDTH=", 1).section('\n', 0, 0).toInt();
            const int height = geometry.section("HEIGHT=", 1).section('\n', 0, 0).toInt();
            if (width > 0 && width <= 64 && height <= 64) return window;
        }
        return {};
    }
    // Opens the tray menu with a left click on the icon: true once the menu's window is up.
    bool openMenu() const {
        QString icon;
        if (!pumpUntil([&] { return !(icon = trayWindow()).isEmpty(); }, 15s)) return false;
        pumpFor(300ms);  // docked in the tray host
        auto windows = [&] {
            return outputOf("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid())})
                .split('\n', Qt::SkipEmptyParts)
                .size();
        };
        const qsizetype before = windows();
        for (int attempt = 0; attempt < 5; ++attempt) {
            xdotool({"mousemove", "--window", icon, "10", "10", "click", "1"});
            if (pumpUntil([&] { return windows() > before; }, 3s)) {
                pumpFor(300ms);  // drawn
                return true;
            }
        }
        return false;
    }

private:
    QString log_;
    QString display_;
    QProcess process_;
};

// A second X server beside the bench's, for a second graphical session of the same user (the
// same runtime folder and session bus); stopped when the object goes, if not before.
class ExtraDisplay final {
public:
    ExtraDisplay() {
        // -displayfd: the server picks a free display and writes its number on standard output.
        server_.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
        if (server_.waitForStarted(5000) && pumpUntil([&] { return server_.canReadLine(); }, 10s))
            display_ = ":" + QString::fromLatin1(server_.readLine()).trimmed();
    }
    ~ExtraDisplay() {
        if (server_.state() == QProcess::NotRunning) return;
        server_.kill();
        server_.waitForFinished(2000);
    }
    const QString& display() const { return display_; }
    void signal(int number) {
        ::kill(static_cast<pid_t>(server_.processId()), number);
        server_.waitForFinished(5000);
    }

private:
    QProcess server_;
    QString display_;
};

class TarnovelEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureApplication();
        ASSERT_TRUE(setBusEnabled(true));
        tray_ = std::make_unique<Helper>("trayer", QStringList{"--edge", "bottom", "--align", "right", "--widthtype",
                                                                "request", "--height", "26", "--SetDockType", "true"});
        pumpFor(500ms);
    }

    // The target window with the typed text selected in its line edit and the clipboard set
    // to a text and an HTML type.
    void prepareTarget(TargetApp& target) {
        ASSERT_TRUE(target.ready());
        const QJsonObject clip = target.command(
            {"clip-set", QJsonObject{{"text/plain", QString(QByteArray("before").toBase64())},
                                     {"text/html", QString(QByteArray("<b>before</b>").toBase64())}}});
        ASSERT_TRUE(clip.value("ok").toBool(true));
        ASSERT_TRUE(target.prepareLine(kTyped, 0, static_cast<int>(kTyped.size())));
    }
    // The target's multi-line field holds kTypedLines, all selected and focused, and the
    // clipboard belongs to another program (xclip), as it mostly does, with the text "before".
    void prepareLines(TargetApp& target) {
        QProcess owner;
        owner.start("xclip", {"-selection", "clipboard", "-i"});
        owner.write("before");
        owner.closeWriteChannel();
        ASSERT_TRUE(owner.waitForFinished(5000));
        ASSERT_TRUE(pumpUntil([&] { return clipboard(target)["text/plain"] == "before"; }, 5s));
        target.command({"set-text", kTypedLines});
        target.command({"select-text", 0, static_cast<int>(kTypedLines.size())});
        target.command({"focus-text"});
        ASSERT_TRUE(pumpUntil([&] { return target.state().value("focus").toString() == "text"; }, 5s));
    }
    static inline const QString kTypedLines = QStringLiteral("Necu doci.\nVecer je.");
    static QString line(TargetApp& target) { return target.state().value("line").toString(); }
    // The clipboard's types and data as the target sees them now.
    static std::map<QString, QByteArray> clipboard(TargetApp& target) {
        std::map<QString, QByteArray> result;
        for (const QJsonValue& entry : target.command({"clip-dump"}).value("formats").toArray())
            result[entry.toArray().at(0).toString()] = QByteArray::fromBase64(entry.toArray().at(1).toString().toLatin1());
        return result;
    }
    static void pressShortcut() { xdotool({"key", "--clearmodifiers", "ctrl+alt+super+b"}); }

    Home home_;
    std::unique_ptr<Helper> tray_;
};

TEST_F(TarnovelEndToEnd, CorrectsTheSelectionInPlaceAndGivesTheClipboardBack) {
    home_.completeOnboarding();
    Tarnovel app(home_);
    ASSERT_TRUE(app.waitUntilUp());
    ASSERT_TRUE(app.openMenu());
    screenshot("menu-idle");
    xdotool({"key", "Escape"});

    TargetApp target;
    prepareTarget(target);
    pressShortcut();
    EXPECT_TRUE(pumpUntil([&] { return line(target) == kCorrected; }, 15s)) << line(target).toStdString();
    pumpFor(300ms);
    screenshot("card-corrected");
    // Every type the clipboard held before, with its data.
    EXPECT_TRUE(pumpUntil([&] { return clipboard(target)["text/html"] == "<b>before</b>"; }, 5s));
    const auto after = clipboard(target);
    EXPECT_EQ(after.count("text/plain") ? after.at("text/plain") : QByteArray(), "before");

    // A record for a report: the menu's report item opens the report window.
    ASSERT_TRUE(app.openMenu());
    screenshot("menu-after-correction");
    // Onboarding is finished, so the first item that takes the keyboard is the report item.
    xdotool({"key", "Down", "Return"});
    EXPECT_TRUE(pumpUntil([] { return !outputOf("xdotool", {"search", "--onlyvisible", "--name", "Report a correction"})
                                           .isEmpty(); }, 5s));
    screenshot("report-window");
    EXPECT_TRUE(app.log().contains("editability=editable")) << app.log().toStdString();
}

// Lines of a multi-line field are read by a simulated copy: the clipboard comes back all the
// same once the result is pasted.
TEST_F(TarnovelEndToEnd, AMultiLineSelectionIsReadByCopyAndTheClipboardStillComesBack) {
    home_.completeOnboarding();
    Tarnovel app(home_);
    ASSERT_TRUE(app.waitUntilUp());
    TargetApp target;
    ASSERT_TRUE(target.ready());
    ASSERT_NO_FATAL_FAILURE(prepareLines(target));
    pressShortcut();
    EXPECT_TRUE(pumpUntil([&] { return target.state().value("text").toString() == "Neću doći.\nVečer je."; }, 15s))
        << target.state().value("text").toString().toStdString();
    EXPECT_TRUE(pumpUntil([&] { return clipboard(target)["text/plain"] == "before"; }, 5s))
        << clipboard(target)["text/plain"].toStdString() << "\n" << app.log().toStdString();
}

TEST_F(TarnovelEndToEnd, AReadOnlyFieldKeepsItsTextAndTheResultIsOnTheClipboard) {
    home_.completeOnboarding();
    Tarnovel app(home_);
    ASSERT_TRUE(app.waitUntilUp());
    TargetApp target;
    target.command({"set-read-only", true});
    prepareTarget(target);
    pressShortcut();
    EXPECT_TRUE(pumpUntil([&] { return clipboard(target)["text/plain"] == kCorrected.toUtf8(); }, 15s));
    pumpFor(250ms);  // the card shows a moment after the result is on the clipboard
    screenshot("card-copied");
    EXPECT_EQ(line(target), kTyped);
    EXPECT_TRUE(app.log().contains("editability=readOnly")) << app.log().toStdString();
}

TEST_F(TarnovelEndToEnd, NothingSelectedChangesNothingAndShowsTheFailure) {
    home_.completeOnboarding();
    Tarnovel app(home_);
    ASSERT_TRUE(app.waitUntilUp());
    TargetApp target;
    prepareTarget(target);
    target.command({"select-line", 0, 0});
    pressShortcut();
    EXPECT_TRUE(app.waitForLog("[Tarnovel] capture failed: noSelection")) << app.log().toStdString();
    // The error status lasts 2 seconds: the menu first.
    ASSERT_TRUE(app.openMenu());
    screenshot("menu-error");
    xdotool({"key", "Escape"});
    screenshot("card-nothing-selected");
    EXPECT_EQ(line(target), kTyped);
    const auto after = clipboard(target);
    EXPECT_EQ(after.count("text/html") ? after.at("text/html") : QByteArray(), "<b>before</b>");
}

TEST_F(TarnovelEndToEnd, EscapeDuringASlowCorrectionCancelsIt) {
    home_.completeOnboarding();
    Tarnovel app(home_, {"TARNOVEL_TEST_CORRECTION_DELAY_MS=20000"});
    ASSERT_TRUE(app.waitUntilUp());
    TargetApp target;
    prepareTarget(target);
    pressShortcut();
    pumpFor(1000ms);
    screenshot("card-working");
    ASSERT_TRUE(app.openMenu());
    screenshot("menu-correcting");
    xdotool({"key", "Escape"});  // closes the menu
    pumpFor(200ms);
    xdotool({"key", "Escape"});  // cancels
    EXPECT_TRUE(app.waitForLog("[Tarnovel] correction cancelled")) << app.log().toStdString();
    pumpFor(1500ms);
    EXPECT_EQ(line(target), kTyped);
    const auto after = clipboard(target);
    EXPECT_EQ(after.count("text/html") ? after.at("text/html") : QByteArray(), "<b>before</b>");
}

TEST_F(TarnovelEndToEnd, TwoQuickPressesCorrectOnce) {
    home_.completeOnboarding();
    Tarnovel app(home_, {"TARNOVEL_TEST_CORRECTION_DELAY_MS=1500"});
    ASSERT_TRUE(app.waitUntilUp());
    TargetApp target;
    prepareTarget(target);
    pressShortcut();
    pumpFor(300ms);
    pressShortcut();
    EXPECT_TRUE(pumpUntil([&] { return line(target) == kCorrected; }, 15s)) << line(target).toStdString();
    pumpFor(2500ms);
    // A second paste would have put a second copy after the first.
    EXPECT_EQ(line(target), kCorrected);
    EXPECT_EQ(app.log().count("[Tarnovel] correction cancelled"), 1) << app.log().toStdString();
    EXPECT_EQ(app.log().count("chars out"), 1) << app.log().toStdString();
}

// A double press: the second press comes after the first has pasted, when the text it meant
// is no longer selected. The correction stands and no failure is shown over its card.
TEST_F(TarnovelEndToEnd, TwoPressesFiftyMillisecondsApartCorrectOnceAndFlashNoFailure) {
    home_.completeOnboarding();
    Tarnovel app(home_);
    ASSERT_TRUE(app.waitUntilUp());
    TargetApp target;
    prepareTarget(target);
    pressShortcut();
    pumpFor(50ms);
    pressShortcut();
    EXPECT_TRUE(pumpUntil([&] { return line(target) == kCorrected; }, 15s)) << line(target).toStdString();
    EXPECT_TRUE(app.waitForLog("taken for a repeat", 10s)) << app.log().toStdString();
    pumpFor(300ms);
    screenshot("card-after-double-press");
    EXPECT_EQ(line(target), kCorrected);
    EXPECT_FALSE(app.log().contains("capture failed")) << app.log().toStdString();
    EXPECT_EQ(app.log().count("chars out"), 1) << app.log().toStdString();
    EXPECT_TRUE(pumpUntil([&] { return clipboard(target)["text/html"] == "<b>before</b>"; }, 5s));
}

// A terminal's text is read from its selection and the result waits on the clipboard; the
// card tells how a terminal pastes (Ctrl+V would type a control character there).
TEST_F(TarnovelEndToEnd, InATerminalTheResultWaitsOnTheClipboardAndNothingIsTyped) {
    home_.completeOnboarding();
    Tarnovel app(home_);
    ASSERT_TRUE(app.waitUntilUp());
    QTemporaryDir dir;
    const QString received = dir.filePath("received");
    // The text is on the first line; whatever the terminal sends to its program lands in the file.
    Helper terminal("xterm", {"-T", "terminal-under-test", "-geometry", "80x10+0+0", "-e", "sh", "-c",
                              "printf '%s' \"$2\"; stty raw -echo; : > \"$1.ready\"; exec cat > \"$1\"", "sh",
                              received, kTyped});
    ASSERT_TRUE(pumpUntil([&] { return QFile::exists(received + ".ready"); }, 20s));
    const QString window = outputOf("xdotool", {"search", "--name", "terminal-under-test"}).section('\n', 0, 0);
    ASSERT_FALSE(window.isEmpty());
    xdotool({"windowactivate", "--sync", window});
    // A triple click selects the line (PRIMARY).
    xdotool({"mousemove", "--window", window, "20", "8", "click", "--repeat", "3", "--delay", "60", "1"});
    ASSERT_TRUE(pumpUntil([&] { return outputOf("xclip", {"-selection", "primary", "-o"}).startsWith(kTyped); }, 5s));
    pressShortcut();
    EXPECT_TRUE(pumpUntil([&] { return outputOf("xclip", {"-selection", "clipboard", "-o"}) == kCorrected; }, 15s))
        << app.log().toStdString();
    pumpFor(250ms);
    screenshot("card-copied-terminal");
    pumpFor(1200ms);  // past the longest wait for a paste: nothing is put back over the result
    EXPECT_EQ(outputOf("xclip", {"-selection", "clipboard", "-o"}), kCorrected);
    QFile file(received);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toHex().toStdString(), "") << "the terminal was sent keys";
}

TEST_F(TarnovelEndToEnd, FocusMovedBeforeTheResultLeavesItOnTheClipboard) {
    home_.completeOnboarding();
    Tarnovel app(home_, {"TARNOVEL_TEST_CORRECTION_DELAY_MS=2500"});
    ASSERT_TRUE(app.waitUntilUp());
    TargetApp other;
    ASSERT_TRUE(other.ready());
    other.command({"set-text", "elsewhere"});
    TargetApp target;
    prepareTarget(target);
    pressShortcut();
    pumpFor(700ms);
    other.command({"focus-text"});
    EXPECT_TRUE(app.waitForLog("[Tarnovel] focus moved", 15s)) << app.log().toStdString();
    EXPECT_TRUE(pumpUntil([&] { return clipboard(target)["text/plain"] == kCorrected.toUtf8(); }, 5s));
    EXPECT_EQ(other.state().value("text").toString(), QString("elsewhere"));
    EXPECT_EQ(line(target), kTyped);
}

// Quitting while a selection read by copy is being corrected: the program puts the user's
// clipboard back before it ends and hands it to the clipboard manager, so the user's
// contents, not the copied selection, are on the clipboard afterwards.
TEST_F(TarnovelEndToEnd, QuittingDuringACorrectionPutsTheClipboardBack) {
    home_.completeOnboarding();
    Helper manager("xfce4-clipman", {});
    ASSERT_TRUE(pumpUntil([] { return clipboardManagerRuns(); }, 20s));
    Tarnovel app(home_, {"TARNOVEL_TEST_CORRECTION_DELAY_MS=20000"});
    ASSERT_TRUE(app.waitUntilUp());
    TargetApp target;
    ASSERT_TRUE(target.ready());
    ASSERT_NO_FATAL_FAILURE(prepareLines(target));
    pressShortcut();
    ASSERT_TRUE(app.waitForLog("via Ctrl+C", 15s)) << app.log().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return clipboard(target)["text/plain"] == kTypedLines.toUtf8(); }, 5s));
    app.signal(SIGTERM);
    ASSERT_TRUE(app.waitForExit(15s));
    EXPECT_TRUE(app.log().contains("quitting during a correction")) << app.log().toStdString();
    EXPECT_TRUE(pumpUntil([&] { return clipboard(target)["text/plain"] == "before"; }, 5s))
        << clipboard(target)["text/plain"].toStdString() << "\n" << app.log().toStdString();
    EXPECT_EQ(target.state().value("text").toString(), kTypedLines);
}

TEST_F(TarnovelEndToEnd, QuitAndSignalsLeaveACleanMarkAndAKillIsReportedOnce) {
    home_.completeOnboarding();
    {
        Tarnovel app(home_);
        ASSERT_TRUE(app.waitUntilUp());
        ASSERT_TRUE(app.openMenu());
        screenshot("menu-before-quit");
        xdotool({"key", "Up", "Return"});  // the last item: Quit
        ASSERT_TRUE(app.waitForExit());
        EXPECT_FALSE(home_.defaults().value("diagnostics.session.dirty").toBool(true));
    }
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        Tarnovel app(home_);
        ASSERT_TRUE(app.waitUntilUp());
        EXPECT_FALSE(app.log().contains("unclean")) << app.log().toStdString();
        app.signal(signal);
        ASSERT_TRUE(app.waitForExit());
        EXPECT_FALSE(home_.defaults().value("diagnostics.session.dirty").toBool(true));
    }
    {
        Tarnovel app(home_);
        ASSERT_TRUE(app.waitUntilUp());
        app.signal(SIGKILL);
        ASSERT_TRUE(app.waitForExit());
        EXPECT_TRUE(home_.defaults().value("diagnostics.session.dirty").toBool(false));
    }
    Tarnovel next(home_);
    ASSERT_TRUE(next.waitUntilUp());
    EXPECT_TRUE(next.waitForLog("unclean")) << next.log().toStdString();
    next.signal(SIGTERM);
    ASSERT_TRUE(next.waitForExit());
    Tarnovel after(home_);
    ASSERT_TRUE(after.waitUntilUp());
    pumpFor(500ms);
    EXPECT_FALSE(after.log().contains("unclean")) << "reported once";
}

TEST_F(TarnovelEndToEnd, ASecondStartOpensTheFirstOnesSettingsAndExits) {
    home_.completeOnboarding();
    Tarnovel first(home_);
    ASSERT_TRUE(first.waitUntilUp());
    Tarnovel second(home_);
    ASSERT_TRUE(second.waitForExit(15s));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(pumpUntil([] { return !outputOf("xdotool", {"search", "--onlyvisible", "--name", "Settings"}).isEmpty(); },
                          5s));
    screenshot("settings-from-second-start");
    EXPECT_TRUE(onBus()) << "the first keeps running";
}

// Two graphical sessions of one user share the runtime folder and the session bus: each runs
// its own copy, and a second start reaches the copy of its own display.
TEST_F(TarnovelEndToEnd, EachDisplayRunsACopyOfItsOwn) {
    home_.completeOnboarding();
    Tarnovel first(home_);
    ASSERT_TRUE(first.waitUntilUp());
    ExtraDisplay extra;
    ASSERT_FALSE(extra.display().isEmpty());
    Home otherHome;
    otherHome.completeOnboarding();
    Tarnovel other(otherHome, {"DISPLAY=" + extra.display()});
    ASSERT_TRUE(other.waitUntilUp()) << other.log().toStdString();

    Tarnovel again(otherHome, {"DISPLAY=" + extra.display()});
    ASSERT_TRUE(again.waitForExit(15s));
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_TRUE(again.log().contains("already running")) << again.log().toStdString();
    EXPECT_TRUE(onBus(benchDisplay()));
    EXPECT_TRUE(onBus(extra.display()));
}

// Many X11 logouts end with the server going away under the application: that is the end of
// the session, not a crash.
TEST_F(TarnovelEndToEnd, LosingTheXServerEndsTheSessionCleanly) {
    home_.completeOnboarding();
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal);
        ExtraDisplay extra;
        ASSERT_FALSE(extra.display().isEmpty());
        Tarnovel app(home_, {"DISPLAY=" + extra.display()});
        ASSERT_TRUE(app.waitUntilUp());
        pumpFor(500ms);
        EXPECT_TRUE(home_.defaults().value("diagnostics.session.dirty").toBool(false));
        const auto killed = std::chrono::steady_clock::now();
        extra.signal(signal);
        ASSERT_TRUE(app.waitForExit(8s)) << app.log().toStdString();
        EXPECT_LT(std::chrono::steady_clock::now() - killed, 5s);
        EXPECT_EQ(app.exitCode(), 0) << app.log().toStdString();
        EXPECT_TRUE(app.log().contains("[Tarnovel] the X display is gone; ending the session")) << app.log().toStdString();
        EXPECT_TRUE(app.log().contains("[Tarnovel] quit")) << app.log().toStdString();
        EXPECT_FALSE(home_.defaults().value("diagnostics.session.dirty").toBool(true));
        EXPECT_FALSE(onBus(extra.display())) << "the bus name went with the process";
    }
    Tarnovel next(home_);
    ASSERT_TRUE(next.waitUntilUp());
    pumpFor(500ms);
    EXPECT_FALSE(next.log().contains("unclean")) << next.log().toStdString();
}

// The tray host does not say its panel's colour: the mark is looked at on a light and on a
// dark panel (screenshots; the unit test measures the contrast).
TEST_F(TarnovelEndToEnd, TheTrayMarkOnALightAndADarkPanel) {
    home_.completeOnboarding();
    const std::pair<const char*, const char*> panels[] = {{"light", "0xf4f4f4"}, {"dark", "0x1e1e1e"}};
    for (const auto& [name, tint] : panels) {
        SCOPED_TRACE(name);
        tray_.reset();
        pumpFor(300ms);
        tray_ = std::make_unique<Helper>("trayer", QStringList{"--edge", "bottom", "--align", "right", "--widthtype",
                                                                "request", "--height", "26", "--SetDockType", "true",
                                                                "--transparent", "true", "--alpha", "0", "--tint", tint});
        pumpFor(500ms);
        Tarnovel app(home_);
        ASSERT_TRUE(app.waitUntilUp());
        ASSERT_TRUE(pumpUntil([&] { return !app.trayWindow().isEmpty(); }, 15s));
        pumpFor(500ms);
        screenshot(QStringLiteral("tray-%1-panel").arg(name));
        app.signal(SIGTERM);
        ASSERT_TRUE(app.waitForExit());
    }
}

// Resting the pointer on the tray mark shows a tooltip with the name and the status line, in
// either language, and again after the menu was open (screenshots show the texts).
TEST_F(TarnovelEndToEnd, TheTrayMarkHasATooltipWithTheNameAndTheStatusLine) {
    for (const char* language : {"en", "bs"}) {
        SCOPED_TRACE(language);
        home_.completeOnboarding(language);
        Tarnovel app(home_);
        ASSERT_TRUE(app.waitUntilUp());
        QString icon;
        ASSERT_TRUE(pumpUntil([&] { return !(icon = app.trayWindow()).isEmpty(); }, 15s));
        pumpFor(500ms);
        const auto windows = [&] {
            return outputOf("xdotool", {"search", "--onlyvisible", "--pid", QString::number(app.pid())})
                .split('\n', Qt::SkipEmptyParts);
        };
        const auto hover = [&] {
            // Away first, then two small moves on the mark, as a hand makes.
            xdotool({"mousemove", "600", "400"});
            pumpFor(300ms);
            xdotool({"mousemove", "--window", icon, "8", "8"});
            pumpFor(100ms);
            xdotool({"mousemove", "--window", icon, "10", "10"});
        };
        const qsizetype before = windows().size();
        hover();
        EXPECT_TRUE(pumpUntil([&] { return windows().size() > before; }, 3s)) << "no tooltip after hovering";
        pumpFor(200ms);
        screenshot(QStringLiteral("tray-tooltip-%1").arg(language));
        xdotool({"mousemove", "600", "400"});
        EXPECT_TRUE(pumpUntil([&] { return windows().size() == before; }, 3s)) << "the tooltip stays";

        ASSERT_TRUE(app.openMenu());
        xdotool({"key", "Escape"});
        pumpFor(500ms);
        const qsizetype afterMenu = windows().size();
        hover();
        EXPECT_TRUE(pumpUntil([&] { return windows().size() > afterMenu; }, 3s)) << "no tooltip after the menu";
        app.signal(SIGTERM);
        ASSERT_TRUE(app.waitForExit());
    }
}

TEST_F(TarnovelEndToEnd, WithoutATrayTheSettingsWindowOpensAtStart) {
    tray_.reset();
    pumpFor(300ms);
    home_.completeOnboarding();
    Tarnovel app(home_);
    ASSERT_TRUE(app.waitUntilUp());
    EXPECT_TRUE(pumpUntil([] { return !outputOf("xdotool", {"search", "--onlyvisible", "--name", "Settings"}).isEmpty(); },
                          5s));
    EXPECT_TRUE(app.waitForLog("no system tray")) << app.log().toStdString();
    screenshot("settings-without-tray");
}

TEST_F(TarnovelEndToEnd, TheMenuAndTheCardsSpeakBosnian) {
    home_.completeOnboarding("bs");
    Tarnovel app(home_);
    ASSERT_TRUE(app.waitUntilUp());
    ASSERT_TRUE(app.openMenu());
    screenshot("menu-idle-bs");
    xdotool({"key", "Escape"});
    TargetApp target;
    prepareTarget(target);
    pressShortcut();
    EXPECT_TRUE(pumpUntil([&] { return line(target) == kCorrected; }, 15s)) << line(target).toStdString();
    pumpFor(200ms);
    screenshot("card-corrected-bs");
    pumpFor(3000ms);
    ASSERT_TRUE(app.openMenu());
    screenshot("menu-after-correction-bs");
    xdotool({"key", "Escape"});
    target.command({"select-line", 0, 0});
    pressShortcut();
    EXPECT_TRUE(app.waitForLog("[Tarnovel] capture failed")) << app.log().toStdString();
    screenshot("card-nothing-selected-bs");
}

// A default build has no model download: its onboarding can be finished without a model, and
// once finished it does not come back.
TEST_F(TarnovelEndToEnd, WithoutAModelDownloadOnboardingFinishesAndStaysFinished) {
    {
        Tarnovel app(home_);
        ASSERT_TRUE(app.waitUntilUp());
        QString window;
        ASSERT_TRUE(pumpUntil([&] {
            window = outputOf("xdotool", {"search", "--onlyvisible", "--name", "Welcome to"}).section('\n', 0, 0);
            return !window.isEmpty();
        }, 10s));
        pumpFor(800ms);
        screenshot("onboarding-without-model-download");
        xdotool({"windowactivate", "--sync", window});
        xdotool({"key", "Return"});  // the default button: Get Started
        EXPECT_TRUE(pumpUntil([&] { return home_.defaults().value("didCompleteOnboarding").toBool(); }, 5s));
        app.signal(SIGTERM);
        ASSERT_TRUE(app.waitForExit());
    }
    Tarnovel again(home_);
    ASSERT_TRUE(again.waitUntilUp());
    pumpFor(1500ms);
    EXPECT_TRUE(outputOf("xdotool", {"search", "--onlyvisible", "--name", "Welcome to"}).isEmpty());
}

// The tiny model of the runtime's tests, packed as the model archive.
std::string tinyModelArchive(const QString& scratch) {
    const QDir model(QStringLiteral(TARNOVEL_SOURCE_DIR "/tests/lm/fixture/tiny_model"));
    {
        testing::TestArchiveWriter writer(scratch.toStdString(), {'z', 64 * 1024});
        writer.directory("");
        for (const QString& name : model.entryList(QDir::Files)) {
            QFile file(model.filePath(name));
            file.open(QIODevice::ReadOnly);
            writer.file(name.toStdString(), file.readAll().toStdString());
        }
    }
    QFile packed(scratch);
    packed.open(QIODevice::ReadOnly);
    return packed.readAll().toStdString();
}

TEST_F(TarnovelEndToEnd, WithADownloadConfiguredOnboardingInstallsTheModelAndCorrectionsUseIt) {
    const std::string archive = tinyModelArchive(home_.path("model.aar"));
    const QString digest = QCryptographicHash::hash(QByteArray::fromStdString(archive), QCryptographicHash::Sha256).toHex();
    testing::LoopbackHttpServer server;
    server.serve("/models/r09-1p5b-4bit-1.aar", {archive});

    Tarnovel app(home_, {"TARNOVEL_TEST_MODEL_URL=" + QString::fromStdString(server.url("/models/r09-1p5b-4bit-1.aar")),
                         "TARNOVEL_TEST_MODEL_SHA256=" + digest});
    ASSERT_TRUE(app.waitUntilUp());
    // First start: onboarding opens and its download installs the model.
    EXPECT_TRUE(pumpUntil([] { return !outputOf("xdotool", {"search", "--onlyvisible", "--name", "Welcome to"}).isEmpty(); },
                          10s));
    const QString manifest = home_.path("data/Tarnovel/models/r09-1p5b-4bit-1/manifest.json");
    EXPECT_TRUE(pumpUntil([&] { return QFile::exists(manifest); }, 30s)) << app.log().toStdString();
    pumpFor(500ms);
    screenshot("onboarding-model-installed");
    ASSERT_TRUE(app.openMenu());
    screenshot("menu-model-installed");
    xdotool({"key", "Escape"});

    TargetApp target;
    prepareTarget(target);
    pressShortcut();
    EXPECT_TRUE(pumpUntil([&] { return line(target) != kTyped; }, 30s)) << app.log().toStdString();
    EXPECT_TRUE(app.waitForLog("chars out", 30s)) << app.log().toStdString();
    pumpFor(500ms);
    EXPECT_TRUE(onBus()) << "still running";
    EXPECT_FALSE(server.requests().empty());
}

}  // namespace
}  // namespace tarnovel
