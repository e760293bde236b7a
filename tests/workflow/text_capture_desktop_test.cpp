// The capture on a desktop of its own (desktop_bench.sh) against real applications: the Qt
// target, a GTK 3 window and xterm, with the real AT-SPI bus and the X clipboard.
#include "workflow/text_capture_service.hpp"

#include "clipboard_change_reader.hpp"
#include "desktop/desktop_testing.hpp"
#include "writeback_testing.hpp"
#include "platform/a11y/accessibility_trust.hpp"
#include "platform/a11y/active_window.hpp"
#include "platform/a11y/atspi_accessibility.hpp"
#include "platform/clipboard/bounded_clipboard.hpp"
#include "platform/clipboard/clipboard_type_names.hpp"
#include "platform/log/system_log.hpp"
#include "platform/x11/x11_connection.hpp"
#include "workflow/text_replacement_service.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <signal.h>
#include <unistd.h>

namespace tarnovel {
namespace {

using namespace std::chrono_literals;
using testing::pumpFor;
using testing::pumpUntil;
using testing::TargetApp;
using Clock = std::chrono::steady_clock;

// A Python script used in several roles: an entry window by default, a clipboard manager with
// --manager, and an image owner with --image. Each role prints a line starting with "ready" once
// it is set up.
const QString gtkTarget = QStringLiteral(TARNOVEL_SOURCE_DIR "/tests/workflow/capture_gtk_target.py");

// Sets the accessibility bus's IsEnabled property over the session D-Bus, blocking up to 2000 ms.
// It returns true only for a normal reply, so an error reply or a timeout fails the caller's
// ASSERT.
bool setBusEnabled(bool enabled) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set");
    call << QString("org.a11y.Status") << QString("IsEnabled") << QVariant::fromValue(QDBusVariant(enabled));
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

// A program started for the lifetime of the object, stopped by its process id.
class Program final {
public:
    // Starts the program with the system environment plus the NAME=value entries given, each split
    // at its first '='. The child's stderr goes to the test's own, and start waits up to 5 s.
    Program(const QString& program, const QStringList& arguments, const QStringList& environment = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& entry : environment) env.insert(entry.section('=', 0, 0), entry.section('=', 1));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
        process_.waitForStarted(5000);
    }
    // Asks the process to terminate and waits 2 s, then kills it and waits 1 s more, so a hung
    // child is not left running after the test.
    ~Program() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(2000)) {
            process_.kill();
            process_.waitForFinished(1000);
        }
    }
    QProcess& process() { return process_; }
    // The first line of its output, or an empty text.
    QString readLine(std::chrono::milliseconds timeout = 20s) {
        // Polls through pumpUntil until a full line is ready. On timeout it returns an empty
        // string, which fails the callers' "ready" checks.
        if (!pumpUntil([&] { return process_.canReadLine(); }, timeout)) return {};
        return QString::fromUtf8(process_.readLine()).trimmed();
    }

private:
    QProcess process_;
};

// The GTK window with `text` in its entry, active and focused, all of it selected with the
// keyboard; `exposed` false keeps it off the accessibility bus.
struct GtkTarget {
    // The script's first line is expected as "ready <window id>", and the id is parsed from its
    // second field. When select is set, Ctrl+A is sent with modifiers cleared, and ready then also
    // needs that command to exit with 0. The 100 ms pump gives the selection time to take effect
    // before a capture.
    explicit GtkTarget(const QString& text, bool exposed = true, bool select = true)
        : program("/usr/bin/python3", {gtkTarget, text}, exposed ? QStringList{} : QStringList{"NO_AT_BRIDGE=1"}) {
        const QString line = program.readLine();
        ready = line.startsWith("ready ");
        window = line.section(' ', 1).toULong();
        if (ready && select) ready = testing::xdotool({"key", "--clearmodifiers", "ctrl+a"}) == 0;
        pumpFor(100ms);
    }
    Program program;
    bool ready = false;
    unsigned long window = 0;
};

class TextCaptureDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureApplication(); }

    // Over the real desktop; only the trust can be set (to reach the fallback with the bus off).
    static TextCaptureService service(bool assumeTrusted = false) {
        // Starts from the real desktop dependencies, so everything but the trust check is the real
        // thing.
        TextCaptureService::Dependencies deps = TextCaptureService::desktopDependencies();
        if (assumeTrusted) deps.isTrusted = [] { return true; };
        return TextCaptureService(deps);
    }

    // Collects every SystemLog line written during the capture into log_ for logged, and stores
    // the capture's duration in elapsed_ for the deadline checks. The sink lives only for this
    // call.
    CaptureResult capture(bool assumeTrusted = false) {
        SystemLog::ScopedSink sink([this](std::string_view line) { log_.emplace_back(line); });
        const auto started = Clock::now();
        CaptureResult result = service(assumeTrusted).captureSelectedText();
        elapsed_ = Clock::now() - started;
        return result;
    }

    // The frame of the active X window, or an empty QRect when there is no active window or it has
    // no frame. An anchor compared with it then fails.
    static QRect activeFrame() {
        const auto window = platform::activeWindow(platform::X11Connection::shared());
        return window && window->frame ? *window->frame : QRect();
    }

    // What a Qt application reads from the clipboard, type by type.
    static std::map<QString, QByteArray> dump(TargetApp& app) {
        // clip-dump returns [type, base64] pairs, which are decoded into a map keyed by type.
        std::map<QString, QByteArray> formats;
        for (const QJsonValue pair : app.command({"clip-dump"}).value("formats").toArray())
            formats[pair[0].toString()] = QByteArray::fromBase64(pair[1].toString().toLatin1());
        return formats;
    }

    // A hex dump of every type on one line, appended to failure messages to show what the
    // clipboard held.
    static std::string dumped(TargetApp& app) {
        std::string text;
        for (const auto& [type, bytes] : dump(app)) text += type.toStdString() + "=" + bytes.toHex().toStdString() + " ";
        return text;
    }

    // The user's clipboard: text, HTML and an image, owned by the Qt target.
    static const std::map<QString, QByteArray>& userClipboard() {
        // Three types, so a restore has to bring back more than text. The image bytes have an
        // explicit length so their embedded zeros are kept.
        static const std::map<QString, QByteArray> contents{
            {"text/plain", "Đuro je u kući"},
            {"text/html", "<b>Đuro</b> je u kući"},
            {"image/png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1", 20)},
        };
        return contents;
    }
    static void own(TargetApp& app, const std::map<QString, QByteArray>& contents) {
        QJsonObject formats;
        for (const auto& [type, bytes] : contents) formats[type] = QString::fromLatin1(bytes.toBase64());
        app.command({"clip-set", formats});
    }
    // Whether every type the user had reads back with the same bytes.
    static bool holds(TargetApp& app, const std::map<QString, QByteArray>& contents) {
        // Only the listed types are compared, so extra types on the clipboard do not make it fail,
        // while a missing or changed one does.
        const auto now = dump(app);
        for (const auto& [type, bytes] : contents) {
            const auto found = now.find(type);
            if (found == now.end() || found->second != bytes) return false;
        }
        return true;
    }

    bool logged(std::string_view part) const {
        // True if any line the capture logged contains the given part.
        return std::any_of(log_.begin(), log_.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    // The duration of the last capture, set by capture.
    Clock::duration elapsed_{};
    std::vector<std::string> log_;
    // Kept outside the block that captured it, so the later write-back can restore the user's
    // clipboard from it.
    std::optional<PasteboardSnapshot::Snapshot> snapshot_;
};

// With the bus disabled, trust must fail with busDisabled as the obstacle. The prompt must then
// report success and trust must follow. Tests that need the bus call prompt themselves for this
// reason.
TEST_F(TextCaptureDesktopTest, TheTrustCheckFollowsTheBusAndThePromptTurnsItOn) {
    ASSERT_TRUE(setBusEnabled(false));
    EXPECT_FALSE(platform::AccessibilityTrust::isTrusted());
    EXPECT_EQ(platform::trustObstacle(platform::AccessibilityTrust::facts()), platform::TrustObstacle::busDisabled);
    EXPECT_TRUE(platform::AccessibilityTrust::prompt());
    EXPECT_TRUE(platform::AccessibilityTrust::isTrusted());
}

// One Qt field to capture. viaCopy says whether the capture is expected to copy, which shows as a
// pasteboard snapshot to restore.
struct QtCase {
    const char* name;
    bool multiLine;
    bool readOnly;
    QString text;
    // The selection's start and length, in characters of text.
    int start, length;
    QString expected;
    Editability editability;
    bool viaCopy;
};

TEST_F(TextCaptureDesktopTest, TheQtTargetsFieldsAreReadWithTheirEditabilityAndFrame) {
    ASSERT_TRUE(platform::AccessibilityTrust::prompt());
    TargetApp app;
    ASSERT_TRUE(app.ready());
    // The multi-line case selects "red\ndrugi " from offset 5, and it is the only case expected to
    // copy, so a selection across lines is expected to be read by copying.
    const QtCase cases[] = {
        {"line edit", false, false, "Zasto je zena otisla?", 9, 4, "zena", Editability::editable, false},
        {"read-only text", true, true, "Sta cemo sad?", 0, 3, "Sta", Editability::readOnly, false},
        {"text across lines", true, false, "prvi red\ndrugi red", 5, 10, "red\ndrugi ", Editability::editable, true},
    };
    for (const QtCase& c : cases) {
        SCOPED_TRACE(c.name);
        app.command({"set-read-only", c.readOnly});
        // The clipboard is owned anew each case, so a case that copied starts over from the user's
        // contents.
        own(app, userClipboard());
        if (c.multiLine) {
            app.command({"set-text", c.text});
            app.command({"select-text", c.start, c.length});
            app.command({"focus-text"});
            // Waits until the target reports focus on the text field and its window active, since
            // the capture reads the focused element.
            ASSERT_TRUE(pumpUntil([&] { return app.state().value("focus") == "text" && app.state().value("active").toBool(); }));
        } else {
            ASSERT_TRUE(app.prepareLine(c.text, c.start, c.length));
        }
        pumpFor(200ms);  // the accessibility bus hears of the focus
        // The frame is taken before the capture, to compare with the anchor the capture reports.
        const QRect frame = activeFrame();
        const CaptureResult result = capture();
        const auto* selection = std::get_if<CapturedSelection>(&result);
        ASSERT_NE(selection, nullptr) << describe(std::get<CaptureFailure>(result).error);
        EXPECT_EQ(selection->text, c.expected);
        EXPECT_EQ(selection->editability, c.editability);
        EXPECT_EQ(selection->pasteboardSnapshot.has_value(), c.viaCopy);
        ASSERT_TRUE(selection->anchor);
        EXPECT_EQ(selection->anchor->frame, frame);
        EXPECT_EQ(selection->focusWindow, app.state().value("window").toString().toULong());
        EXPECT_FALSE(selection->terminal);
        // A copy replaced the clipboard, so its snapshot is restored, and the user's three types
        // must come back within 3 s.
        if (selection->pasteboardSnapshot) PasteboardSnapshot::restore(*selection->pasteboardSnapshot, platform::BoundedClipboard::general());
        EXPECT_TRUE(pumpUntil([&] { return holds(app, userClipboard()); }, 3s));
    }
}

// The GTK entry is read without copying, so there is no snapshot and the clipboard held by the Qt
// target keeps its contents. The anchor only has to contain the active window's frame.
TEST_F(TextCaptureDesktopTest, TheGtkEntryIsReadThroughAccessibility) {
    ASSERT_TRUE(platform::AccessibilityTrust::prompt());
    TargetApp owner;
    ASSERT_TRUE(owner.ready());
    own(owner, userClipboard());
    GtkTarget gtk("Ja sam iz Zagreba");
    ASSERT_TRUE(gtk.ready);
    const QRect frame = activeFrame();
    const CaptureResult result = capture();
    const auto* selection = std::get_if<CapturedSelection>(&result);
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->text, "Ja sam iz Zagreba");
    EXPECT_EQ(selection->editability, Editability::editable);
    EXPECT_FALSE(selection->pasteboardSnapshot);
    ASSERT_TRUE(selection->anchor);
    EXPECT_TRUE(selection->anchor->frame.contains(frame)) << "frame " << frame.x() << "," << frame.y();
    EXPECT_EQ(selection->focusWindow, gtk.window);
    EXPECT_TRUE(holds(owner, userClipboard()));
}

// With the bus off and trust assumed, the capture can only copy. It returns the text with unknown
// editability and no anchor, plus a snapshot whose restore brings back every type the user had.
TEST_F(TextCaptureDesktopTest, WithTheBusOffTheCopyIsTakenAndTheClipboardComesBackWhole) {
    ASSERT_TRUE(setBusEnabled(false));
    TargetApp owner;
    ASSERT_TRUE(owner.ready());
    own(owner, userClipboard());
    GtkTarget gtk("Kako si, sta radis?", false);
    ASSERT_TRUE(gtk.ready);
    const CaptureResult result = capture(true);
    const auto* selection = std::get_if<CapturedSelection>(&result);
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->text, "Kako si, sta radis?");
    EXPECT_EQ(selection->editability, Editability::unknown);
    EXPECT_FALSE(selection->anchor);
    ASSERT_TRUE(selection->pasteboardSnapshot);
    PasteboardSnapshot::restore(*selection->pasteboardSnapshot, platform::BoundedClipboard::general());
    EXPECT_TRUE(pumpUntil([&] { return holds(owner, userClipboard()); }, 3s));
}

TEST_F(TextCaptureDesktopTest, NothingSelectedIsNoSelectionWithinTheDeadlineAndTheClipboardIsKept) {
    ASSERT_TRUE(setBusEnabled(false));
    TargetApp owner;
    ASSERT_TRUE(owner.ready());
    // Runs once with the user's contents and once with a cleared clipboard.
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty clipboard" : "user's clipboard");
        if (empty) owner.command({"clip-clear"});
        else own(owner, userClipboard());
        // select is false, so Ctrl+A is not sent and the entry has no selection.
        GtkTarget gtk("nista", false, false);
        ASSERT_TRUE(gtk.ready);
        const CaptureResult result = capture(true);
        ASSERT_TRUE(std::holds_alternative<CaptureFailure>(result));
        EXPECT_EQ(std::get<CaptureFailure>(result).error, TextCaptureError::noSelection());
        // The failure has to come within copyDeadline plus 1.5 s.
        EXPECT_LT(elapsed_, TextCaptureService::copyDeadline + 1500ms);
        pumpFor(200ms);
        // A cleared clipboard must still offer no types at all, so the capture left nothing of its
        // own there.
        if (empty) EXPECT_TRUE(dump(owner).empty());
        else EXPECT_TRUE(holds(owner, userClipboard()));
    }
}

TEST_F(TextCaptureDesktopTest, ACopyMarkedAsFromAnEmptySelectionIsRefusedAndTheClipboardKept) {
    ASSERT_TRUE(setBusEnabled(false));
    TargetApp owner;
    ASSERT_TRUE(owner.ready());
    own(owner, userClipboard());
    // The helper's window, once activated, answers the copy with one marked as coming from an
    // empty selection.
    Program marked(TARNOVEL_CLIPBOARD_HELPER, {"marked", "cijeli red"});
    const QString line = marked.readLine();
    ASSERT_TRUE(line.startsWith("ready "));
    // The window id printed after "ready " is activated and waited for with --sync before the
    // capture.
    ASSERT_EQ(testing::xdotool({"windowactivate", "--sync", line.section(' ', 1)}), 0);
    pumpFor(200ms);
    const CaptureResult result = capture(true);
    ASSERT_TRUE(std::holds_alternative<CaptureFailure>(result));
    EXPECT_EQ(std::get<CaptureFailure>(result).error, TextCaptureError::noSelection());
    EXPECT_TRUE(logged("Ctrl+C came from an empty selection; refusing"));
    EXPECT_TRUE(pumpUntil([&] { return holds(owner, userClipboard()); }, 3s));
}

// A manager runs throughout, and the owner holds the same old text. The capture must never log
// that the old text came back, both with and without a selection. Without a selection it fails and
// the owner keeps the old text; with one it returns the new text.
TEST_F(TextCaptureDesktopTest, AClipboardManagersRefillIsNotMistakenForTheCopy) {
    ASSERT_TRUE(setBusEnabled(false));
    TargetApp owner;
    ASSERT_TRUE(owner.ready());
    const std::map<QString, QByteArray> old{{"text/plain", "stari tekst"}};
    Program manager("/usr/bin/python3", {gtkTarget, "--manager", "stari tekst"});
    ASSERT_TRUE(manager.readLine().startsWith("ready"));
    for (const bool selected : {false, true}) {
        SCOPED_TRACE(selected ? "text selected" : "nothing selected");
        own(owner, old);
        GtkTarget gtk("novi tekst", false, selected);
        ASSERT_TRUE(gtk.ready);
        // Cleared each round so logged sees only this capture's lines.
        log_.clear();
        const CaptureResult result = capture(true);
        // The clipboard was never left without an owner: the manager had nothing to refill.
        EXPECT_FALSE(logged("the old clipboard text came back"));
        if (!selected) {
            EXPECT_TRUE(std::holds_alternative<CaptureFailure>(result));
            EXPECT_TRUE(pumpUntil([&] { return holds(owner, old); }, 3s));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<CapturedSelection>(result));
        EXPECT_EQ(std::get<CapturedSelection>(result).text, "novi tekst");
    }
}

// While we own the clipboard, every request gets its answer at once, however long the main
// thread waits: through a copy from a window that is slow to copy, and a write-back that waits
// for the user to let go of the shortcut's keys. A reader asks at every change of owner.
TEST_F(TextCaptureDesktopTest, OurClipboardAnswersAtOnceThroughACaptureAndAWriteBack) {
    // Records each request it makes of the clipboard's owner: whether that owner is this process,
    // whether it answered and how long it took.
    testing::ClipboardChangeReader reader;
    ASSERT_TRUE(reader.ready());
    TargetApp owner;
    ASSERT_TRUE(owner.ready());
    own(owner, userClipboard());
    const QString typed = "Zasto je zena otisla";
    {
        // It copies only 250 ms after the Ctrl+C; the capture holds the clipboard meanwhile.
        Program slow(TARNOVEL_LATE_COPY_TARGET, {"250", typed});
        const QString line = slow.readLine();
        ASSERT_TRUE(line.startsWith("ready "));
        ASSERT_EQ(testing::xdotool({"windowactivate", "--sync", line.section(' ', 1)}), 0);
        pumpFor(200ms);
        const CaptureResult result = capture(true);
        const auto* selection = std::get_if<CapturedSelection>(&result);
        ASSERT_NE(selection, nullptr);
        ASSERT_EQ(selection->text, typed);
        // Copied out before the block ends and the slow program is stopped.
        snapshot_ = selection->pasteboardSnapshot;
    }
    ASSERT_TRUE(snapshot_);
    TargetApp target;
    ASSERT_TRUE(target.ready());
    // A fresh Qt target with the whole typed line selected, where the correction will be pasted.
    ASSERT_TRUE(target.prepareLine(typed, 0, static_cast<int>(typed.size())));

    // The user lets go of the shortcut's keys only 300 ms into the write-back.
    ASSERT_EQ(testing::xdotool({"keydown", "ctrl+alt+super"}), 0);
    testing::Beside user("sh", {"-c", "sleep 0.3; xdotool keyup ctrl+alt+super"});
    ASSERT_TRUE(user.started());
    const QString corrected = QString::fromUtf8("Zašto je žena otišla");
    // The write-back runs over the bounded general clipboard and the shared X connection with 10 s
    // passed as its bound. It is given the capture's snapshot, and the user's contents must be
    // back afterwards.
    const TextReplacementService writeBack(platform::BoundedClipboard::general(), platform::X11Connection::shared(), 10s);
    ASSERT_EQ(writeBack.replace(corrected, snapshot_), ReplacementOutcome::pasteSent);
    EXPECT_TRUE(pumpUntil([&] { return target.state().value("line").toString() == corrected; }));
    EXPECT_TRUE(pumpUntil([&] { return holds(owner, userClipboard()); }, 5s)) << dumped(owner);
    pumpFor(200ms);

    // Only requests answered by this process are held to 50 ms. Requests to other clients are
    // printed but not checked.
    int ours = 0;
    for (const auto& answer : reader.answers()) {
        std::printf("%s of window %u (%s): %s, %lld ms\n", answer.target.c_str(), answer.owner,
                    answer.ofThisProcess ? "ours" : "another client's", answer.answered ? "answered" : "no answer",
                    static_cast<long long>(answer.took.count()));
        if (!answer.ofThisProcess) continue;
        ++ours;
        EXPECT_TRUE(answer.answered && answer.took <= 50ms)
            << answer.target << " of window " << answer.owner << ": "
            << (answer.answered ? std::to_string(answer.took.count()) + " ms" : "no answer");
    }
    // Asked of us at least for the hold during the copy, the correction and the user's contents.
    EXPECT_GE(ours, 6);
}

// An application may copy after the capture gave up on it and put the user's clipboard back:
// within the guard that copy is replaced by the user's contents at once; later, a copy is the
// user's own and stays.
TEST_F(TextCaptureDesktopTest, ACopyThatLandsAfterTheCaptureGaveUpIsReplacedByTheUsersClipboard) {
    ASSERT_TRUE(setBusEnabled(false));
    TargetApp owner;
    ASSERT_TRUE(owner.ready());
    // 1200 ms is expected to fall inside the guard. The second delay is set 1.5 s past
    // lateCopyGuard, so it falls outside the guard whatever its length.
    const struct {
        const char* name;
        std::chrono::milliseconds delay;
        bool replaced;
    } cases[] = {
        {"within the guard", 1200ms, true},
        {"after the guard", TextCaptureService::lateCopyGuard + 1500ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        own(owner, userClipboard());
        Program late(TARNOVEL_LATE_COPY_TARGET, {QString::number(c.delay.count()), "kasna kopija"});
        const QString line = late.readLine();
        ASSERT_TRUE(line.startsWith("ready "));
        ASSERT_EQ(testing::xdotool({"windowactivate", "--sync", line.section(' ', 1)}), 0);
        pumpFor(200ms);
        // The program has not copied yet when the capture gives up, so the capture must fail.
        const CaptureResult result = capture(true);
        ASSERT_TRUE(std::holds_alternative<CaptureFailure>(result));
        EXPECT_TRUE(pumpUntil([&] { return holds(owner, userClipboard()); }, 3s)) << dumped(owner);
        // Waits for the program to report its copy, allowing its delay plus 5 s.
        ASSERT_EQ(late.readLine(c.delay + 5s), "copied");
        // Leaves 300 ms for a late copy to be replaced before the clipboard is checked.
        pumpFor(300ms);
        if (c.replaced) {
            EXPECT_TRUE(holds(owner, userClipboard())) << dumped(owner);
        } else {
            EXPECT_EQ(dump(owner)["text/plain"], "kasna kopija") << dumped(owner);
        }
    }
}

// xterm is read through the primary selection. A triple click selects the first line, and the
// capture must see it as read-only terminal text without copying. The shell's sleep must still be
// alive afterwards.
TEST_F(TextCaptureDesktopTest, XtermIsReadFromPrimaryAndItsProgramKeepsRunning) {
    ASSERT_TRUE(platform::AccessibilityTrust::prompt());
    TargetApp owner;
    ASSERT_TRUE(owner.ready());
    own(owner, userClipboard());
    QTemporaryDir dir;
    const QString pidFile = dir.filePath("pid");
    // The shell writes its own pid to the file passed as $0, prints the line, then execs sleep, so
    // that pid belongs to the program still running.
    Program xterm("xterm", {"-geometry", "60x5+40+40", "-e", "sh", "-c",
                            "echo \"$$\" > \"$0\"; echo Zasto je zena otisla; exec sleep 30", pidFile});
    ASSERT_TRUE(pumpUntil([&] { return QFile::exists(pidFile) && QFile(pidFile).size() > 0; }, 20s));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // toInt gives 0 for unreadable contents, which ASSERT_GT rejects.
    const pid_t sleeper = file.readAll().trimmed().toInt();
    ASSERT_GT(sleeper, 0);
    // The window in front, then the first line selected with a triple click.
    ASSERT_TRUE(pumpUntil([&] { return testing::xdotool({"search", "--sync", "--limit", "1", "--class", "xterm", "windowactivate", "--sync"}) == 0; }, 10s));
    pumpFor(200ms);
    // Moves to 30,8 inside the active window, on its first text line, and clicks button 1 three
    // times to select that line.
    ASSERT_EQ(testing::xdotool({"getactivewindow", "mousemove", "--window", "%1", "30", "8", "click", "--repeat", "3", "1"}), 0);
    pumpFor(300ms);
    const QRect frame = activeFrame();
    const CaptureResult result = capture();
    const auto* selection = std::get_if<CapturedSelection>(&result);
    ASSERT_NE(selection, nullptr);
    // Trimmed, because a selected terminal line may carry a trailing newline or padding.
    EXPECT_EQ(selection->text.trimmed(), "Zasto je zena otisla");
    EXPECT_EQ(selection->editability, Editability::readOnly);
    EXPECT_TRUE(selection->terminal);
    EXPECT_FALSE(selection->pasteboardSnapshot);
    ASSERT_TRUE(selection->anchor);
    EXPECT_EQ(selection->anchor->frame, frame);
    pumpFor(300ms);
    // Signal 0 only checks that the process still exists.
    EXPECT_EQ(::kill(sleeper, 0), 0) << "the program in the terminal was interrupted";
    EXPECT_TRUE(holds(owner, userClipboard()));
}

// A target that freezes for 3 s with its line selected may cost at most copyDeadline plus the
// AT-SPI call timeout plus 1.5 s. After it thaws, whichever app owned the clipboard must again
// hold the user's contents.
TEST_F(TextCaptureDesktopTest, AnApplicationThatDoesNotAnswerCostsOneTimeoutAtMost) {
    ASSERT_TRUE(platform::AccessibilityTrust::prompt());
    TargetApp other;
    ASSERT_TRUE(other.ready());
    TargetApp frozen;
    ASSERT_TRUE(frozen.ready());
    // Once with the clipboard held by another application, once by the one that hangs.
    for (TargetApp* clipboardOwner : {&other, &frozen}) {
        SCOPED_TRACE(clipboardOwner == &other ? "clipboard of another application" : "clipboard of the frozen one");
        own(*clipboardOwner, userClipboard());
        ASSERT_TRUE(frozen.prepareLine("Zasto", 0, 5));
        pumpFor(200ms);
        frozen.command({"freeze", 3000});
        pumpFor(50ms);
        const CaptureResult result = capture();
        EXPECT_TRUE(std::holds_alternative<CaptureFailure>(result));
        EXPECT_LT(elapsed_, TextCaptureService::copyDeadline + platform::AtspiAccessibility::callTimeout + 1500ms);
        // Waits for the frozen target to answer again, so the next round does not start while it
        // is still frozen.
        ASSERT_TRUE(pumpUntil([&] { return frozen.state().value("ok").toBool(); }, 8s));
        EXPECT_TRUE(pumpUntil([&] { return holds(*clipboardOwner, userClipboard()); }, 3s)) << dumped(*clipboardOwner);
    }
}

// A photo-like 1920x1080 image held by a GTK program, which offers it in 14 types and encodes
// each (several megabytes) only when asked: after a correction pasted into a GTK entry and
// into a Qt line edit, the clipboard holds every type it delivered, byte for byte.
TEST_F(TextCaptureDesktopTest, AGtkOwnersLargeImageComesBackByteForByteAfterACorrection) {
    ASSERT_TRUE(platform::AccessibilityTrust::prompt());
    const QString typed = "Zasto je zena otisla";
    const QString corrected = QString::fromUtf8("Zašto je žena otišla");
    // Filled in the first round only, with the bytes another client reads for each offered type.
    // Both rounds compare against it.
    std::map<QByteArray, QByteArray> reference;
    for (const bool gtkField : {true, false}) {
        SCOPED_TRACE(gtkField ? "GTK entry" : "Qt line edit");
        // A new owner each time: the first correction leaves the image with us.
        Program image("/usr/bin/python3", {gtkTarget, "--image", "1920", "1080"});
        ASSERT_EQ(image.readLine(), "ready");
        if (reference.empty()) {
            QElapsedTimer clock;
            clock.start();
            // Empty type names and negotiation types are skipped, and types that read back empty
            // are left out of the reference.
            for (const QByteArray& type : testing::offeredTargets()) {
                if (type.isEmpty() || platform::isNegotiationType(type.toStdString())) continue;
                const QByteArray bytes = testing::xclipRead(QString::fromLatin1(type));
                if (!bytes.isEmpty()) reference[type] = bytes;
            }
            std::printf("another client read %zu types of the image in %lld ms\n", reference.size(),
                        static_cast<long long>(clock.elapsed()));
            // The BMP must hold at least three bytes per pixel of 1920x1080, and at least four
            // types must have been read.
            ASSERT_GE(reference["image/bmp"].size(), 1920 * 1080 * 3);
            ASSERT_GE(reference.size(), 4u);
        }

        std::unique_ptr<GtkTarget> gtk;
        std::unique_ptr<TargetApp> qt;
        if (gtkField) {
            gtk = std::make_unique<GtkTarget>(typed);
            ASSERT_TRUE(gtk->ready);
        } else {
            qt = std::make_unique<TargetApp>();
            ASSERT_TRUE(qt->ready());
            ASSERT_TRUE(qt->prepareLine(typed, 0, static_cast<int>(typed.size())));
            pumpFor(200ms);
        }
        const CaptureResult result = capture();
        const auto* selection = std::get_if<CapturedSelection>(&result);
        ASSERT_NE(selection, nullptr);
        ASSERT_EQ(selection->text, typed);
        // The line is read without a copy, so no snapshot is passed and the write-back has to save
        // the clipboard itself.
        ASSERT_FALSE(selection->pasteboardSnapshot);

        QElapsedTimer clock;
        clock.start();
        ASSERT_EQ(TextReplacementService().replace(corrected), ReplacementOutcome::pasteSent);
        std::printf("the write-back saved the clipboard and pasted in %lld ms\n", static_cast<long long>(clock.elapsed()));
        if (gtk) {
            // The GTK script prints "text <contents>" for its entry. All lines available so far
            // are read, and only the last is compared.
            EXPECT_TRUE(pumpUntil([&] {
                QString line;
                while (gtk->program.process().canReadLine()) line = QString::fromUtf8(gtk->program.process().readLine()).trimmed();
                return line == "text " + corrected;
            }, 10s));
        } else {
            EXPECT_TRUE(pumpUntil([&] { return qt->state().value("line").toString() == corrected; }, 10s));
        }
        // Put back once the field has fetched the text; then every type, as it was.
        ASSERT_TRUE(pumpUntil([&] { return testing::xclipRead("image/png") == reference["image/png"]; }, 15s));
        // Every reference type must read back byte for byte, not only the image/png awaited above.
        for (const auto& [type, bytes] : reference) {
            const QByteArray now = testing::xclipRead(QString::fromLatin1(type));
            EXPECT_TRUE(now == bytes) << type.toStdString() << ": " << now.size() << " bytes, expected " << bytes.size();
        }
    }
}

struct ManagerCase {
    const char* name;
    QString program;
    QStringList arguments;
    // Lets gtest print just the manager's name for a failing parameter.
    friend void PrintTo(const ManagerCase& c, std::ostream* out) { *out << c.name; }
};

// The desktop fixture combined with a clipboard manager as parameter.
class WithAClipboardManager : public TextCaptureDesktopTest, public ::testing::WithParamInterface<ManagerCase> {};

// Real clipboard managers watch every change of the clipboard and may take it over. With one
// running, corrections read by copy (a multi-line text) and through AT-SPI (a line) still see
// the selection, paste the correction and give the user's clipboard back, run after run.
TEST_P(WithAClipboardManager, CorrectionsByCopyAndByAccessibilityLoseNeitherTheCopyNorTheClipboard) {
    ASSERT_TRUE(platform::AccessibilityTrust::prompt());
    // A temporary HOME with its own config and data directories keeps each manager's settings and
    // history apart from the user's.
    QTemporaryDir home;
    Program manager(GetParam().program, GetParam().arguments,
                    {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.filePath("config"),
                     "XDG_DATA_HOME=" + home.filePath("data"), "COPYQ_SETTINGS_PATH=" + home.filePath("copyq")});
    pumpFor(2s);  // up and watching the clipboard
    // If the manager exited during start-up the test stops here, rather than passing without it.
    ASSERT_EQ(manager.process().state(), QProcess::Running);
    TargetApp app;
    ASSERT_TRUE(app.ready());
    const QString corrected = QString::fromUtf8("Zašto je žena otišla?\nNeću doći.");
    // Three rounds each way: by copy with a two-line text, then through accessibility with just
    // the first line.
    for (const bool byCopy : {true, false}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE((byCopy ? "by copy, round " : "through AT-SPI, round ") + std::to_string(round));
            own(app, userClipboard());
            // Starts each round only once the app's clipboard reads back all of the user's types.
            ASSERT_TRUE(pumpUntil([&] { return holds(app, userClipboard()); }, 3s));
            const QString typed = byCopy ? "Zasto je zena otisla?\nNecu doci." : "Zasto je zena otisla?";
            if (byCopy) {
                app.command({"set-text", typed});
                app.command({"select-text", 0, static_cast<int>(typed.size())});
                app.command({"focus-text"});
                ASSERT_TRUE(pumpUntil([&] { return app.state().value("focus") == "text" && app.state().value("active").toBool(); }));
            } else {
                ASSERT_TRUE(app.prepareLine(typed, 0, static_cast<int>(typed.size())));
            }
            pumpFor(200ms);
            log_.clear();
            const CaptureResult result = capture();
            const auto* selection = std::get_if<CapturedSelection>(&result);
            ASSERT_NE(selection, nullptr) << "the copy was lost";
            EXPECT_EQ(selection->text, typed);
            EXPECT_EQ(selection->pasteboardSnapshot.has_value(), byCopy);
            // The accessibility rounds corrected one line, so only the first line of the
            // correction is pasted.
            const QString replacement = byCopy ? corrected : corrected.section('\n', 0, 0);
            ASSERT_EQ(TextReplacementService().replace(replacement, selection->pasteboardSnapshot), ReplacementOutcome::pasteSent);
            EXPECT_TRUE(pumpUntil([&] { return app.state().value(byCopy ? "text" : "line").toString() == replacement; }, 8s));
            EXPECT_TRUE(pumpUntil([&] { return holds(app, userClipboard()); }, 5s)) << dumped(app);
        }
    }
    // The manager must still be running after all six rounds.
    EXPECT_EQ(manager.process().state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(Managers, WithAClipboardManager,
                         ::testing::Values(ManagerCase{"CopyQ", "copyq", {}},
                                           ManagerCase{"xfce4clipman", "xfce4-clipman", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Given a window whose pid is this process's own, focusedElement must return null within 100 ms
// rather than wait on a call to itself.
TEST_F(TextCaptureDesktopTest, OurOwnProcessIsNeverAsked) {
    ASSERT_TRUE(platform::AccessibilityTrust::prompt());
    platform::AtspiAccessibility accessibility;
    platform::ActiveWindow self;
    self.window = 1;
    self.pid = ::getpid();
    const auto started = Clock::now();
    EXPECT_EQ(accessibility.focusedElement(self), nullptr);
    EXPECT_LT(Clock::now() - started, 100ms);
}

}  // namespace
}  // namespace tarnovel
