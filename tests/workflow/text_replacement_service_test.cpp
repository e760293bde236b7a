#include "workflow/text_replacement_service.hpp"

#include "desktop/desktop_testing.hpp"
#include "writeback_testing.hpp"
#include "platform/clipboard/bounded_clipboard.hpp"
#include "platform/clipboard/clipboard_type_names.hpp"
#include "platform/clipboard/history_marks.hpp"
#include "platform/clipboard/x11_clipboard.hpp"
#include "platform/clipboard/x11_selection_source.hpp"
#include "platform/log/system_log.hpp"
#include "platform/x11/key_grab.hpp"
#include "platform/x11/x11_connection.hpp"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <map>

namespace tarnovel {
namespace {

using namespace std::chrono_literals;
using testing::Beside;
using testing::offeredTargets;
using testing::pumpUntil;
using testing::run;
using testing::TargetApp;
using testing::xclipRead;
using testing::xdotool;

const QString corrected = QStringLiteral("Đuro ćevapčići");

QString base64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

std::string describe(const std::map<QString, QByteArray>& types) {
    std::string text;
    for (const auto& [type, bytes] : types) text += type.toStdString() + "=" + bytes.toBase64().toStdString() + " ";
    return text;
}

// The clipboard as another client sees it: every type of the item, with its bytes (not the
// names that X clients negotiate with, which only a foreign owner lists).
std::map<QString, QByteArray> clipboardSeenBy(TargetApp& target) {
    std::map<QString, QByteArray> types;
    for (const auto& entry : target.command({"clip-dump"}).value("formats").toArray()) {
        const QJsonArray pair = entry.toArray();
        if (platform::isNegotiationType(pair.at(0).toString().toStdString())) continue;
        types[pair.at(0).toString()] = QByteArray::fromBase64(pair.at(1).toString().toLatin1());
    }
    return types;
}

class TextReplacementTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureApplication();
        connection_ = platform::X11Connection::open();
        ASSERT_NE(connection_, nullptr);
        target_ = std::make_unique<TargetApp>();
        ASSERT_TRUE(target_->ready());
        // Written as the application writes: through the bounded clipboard over X11's.
        ASSERT_NE(local_, nullptr);
        bounded_ = std::make_unique<platform::BoundedClipboard>(clipboard_, platform::X11SelectionSource::shared());
        service_ = std::make_unique<TextReplacementService>(*bounded_, connection_.get());
    }

    // The target owns the clipboard with these types, and our process sees them.
    void targetOwns(const QJsonObject& types) {
        ASSERT_TRUE(target_->command({"clip-set", types}).value("ok").toBool());
        ASSERT_TRUE(pumpUntil([&] { return clipboard_.types(0).size() >= static_cast<size_t>(types.size()); }));
    }

    bool lineBecomes(const QString& text, std::chrono::milliseconds timeout = 8s) {
        return pumpUntil([&] { return target_->state().value("line").toString() == text; }, timeout);
    }

    ::testing::AssertionResult restored(const std::map<QString, QByteArray>& expected) {
        std::map<QString, QByteArray> seen;
        if (pumpUntil([&] { return (seen = clipboardSeenBy(*target_)) == expected; }, 8s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "expected " << describe(expected) << "\nseen " << describe(seen);
    }

    std::unique_ptr<platform::X11Clipboard> local_ = platform::X11Clipboard::open(platform::X11SelectionSource::shared());
    platform::X11Clipboard& clipboard_ = *local_;
    std::unique_ptr<platform::BoundedClipboard> bounded_;
    std::unique_ptr<platform::X11Connection> connection_;
    std::unique_ptr<TargetApp> target_;
    std::unique_ptr<TextReplacementService> service_;
};

struct ReplaceCase {
    const char* name;
    QStringList setxkbmap;
    bool modifiersHeld;
    friend void PrintTo(const ReplaceCase& c, std::ostream* out) { *out << c.name; }
};

class TextReplacementCases : public TextReplacementTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(TextReplacementCases, ReplacesExactlyTheSelectionAndRestoresEveryTypeByteForByte) {
    if (!GetParam().setxkbmap.isEmpty()) {
        ASSERT_EQ(run("setxkbmap", GetParam().setxkbmap), 0);
    }
    const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\x01", 18);
    targetOwns({{"text/plain", base64("user's own text")},
                {"text/html", base64("<p>user's <b>own</b></p>")},
                {"image/png", base64(png)}});
    const auto before = clipboardSeenBy(*target_);
    ASSERT_EQ(before.at("image/png"), png);

    ASSERT_TRUE(target_->prepareLine("Pozdrav, Djuro cevapcici!", 9, 15));
    // The shortcut's modifiers, still down: the user has not let go yet.
    if (GetParam().modifiersHeld) {
        ASSERT_EQ(xdotool({"keydown", "ctrl+alt+super"}), 0);
    }
    service_->replace(corrected);
    EXPECT_TRUE(lineBecomes("Pozdrav, " + corrected + "!")) << target_->state().value("line").toString().toStdString();
    EXPECT_TRUE(restored(before));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextReplacementCases,
    ::testing::Values(ReplaceCase{"us", {}, false},
                      ReplaceCase{"usModifiersHeld", {}, true},
                      ReplaceCase{"serbianCyrillicModifiersHeld", {"-layout", "rs,us"}, true},
                      ReplaceCase{"germanModifiersHeld", {"-layout", "de"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextReplacementTest, PastesFromTheShortcutsHandlerWhileItsModifiersAreStillDown) {
    platform::KeyGrab shortcut(connection_.get(),
                               platform::KeyCombination::of(XK_b, {platform::KeyModifier::control, platform::KeyModifier::alt,
                                                                   platform::KeyModifier::super}),
                               [&] { service_->replace(corrected); });
    ASSERT_FALSE(shortcut.error());
    ASSERT_TRUE(target_->prepareLine("Djuro cevapcici", 0, 15));
    // B goes down and up while the modifiers stay down, as a user's hand does.
    ASSERT_EQ(xdotool({"keydown", "ctrl+alt+super"}), 0);
    ASSERT_EQ(xdotool({"key", "b"}), 0);
    EXPECT_TRUE(lineBecomes(corrected)) << target_->state().value("line").toString().toStdString();
}

TEST_F(TextReplacementTest, AnEmptyClipboardIsEmptyAgainAfterwards) {
    ASSERT_TRUE(target_->command({"clip-clear"}).value("ok").toBool());
    ASSERT_TRUE(pumpUntil([&] { return clipboard_.itemCount() == 0; }));
    ASSERT_TRUE(target_->prepareLine("Djuro", 0, 5));
    service_->replace(corrected);
    EXPECT_TRUE(lineBecomes(corrected));
    EXPECT_TRUE(pumpUntil([&] { return clipboardSeenBy(*target_).empty(); }));
}

TEST_F(TextReplacementTest, AGivenSnapshotIsRestoredInsteadOfTheCurrentContents) {
    targetOwns({{"text/plain", base64("before the copy")}});
    const auto saved = PasteboardSnapshot::snapshot(clipboard_);
    // What a simulated copy of the selection leaves on the clipboard.
    targetOwns({{"text/plain", base64("Djuro")}, {"text/html", base64("<i>Djuro</i>")}});
    ASSERT_TRUE(target_->prepareLine("Djuro", 0, 5));
    service_->replace(corrected, saved);
    EXPECT_TRUE(lineBecomes(corrected));
    EXPECT_TRUE(pumpUntil([&] { return clipboard_.text() == QString("before the copy") && clipboard_.types(0).size() == 1; }));
}

TEST_F(TextReplacementTest, ASlowTargetStillGetsTheCorrectionAndTheClipboardComesBackAfter) {
    targetOwns({{"text/plain", base64("user's own text")}});
    const auto before = clipboardSeenBy(*target_);
    const auto saved = PasteboardSnapshot::snapshot(clipboard_);
    ASSERT_TRUE(target_->prepareLine("Djuro", 0, 5));
    // The target handles nothing for 0.35 s, well past the 0.15-second minimum: it reads the
    // clipboard only then, and must find the correction there, not the user's old text.
    target_->command({"freeze", 350});
    QElapsedTimer clock;
    clock.start();
    service_->replace(corrected, saved);
    EXPECT_TRUE(lineBecomes(corrected)) << target_->state().value("line").toString().toStdString();
    EXPECT_TRUE(restored(before));
    EXPECT_GE(clock.elapsed(), 350);
}

TEST_F(TextReplacementTest, ATargetThatReadsAgainPastTheCapStillFindsTheCorrection) {
    targetOwns({{"text/plain", base64("user's own text")}});
    const auto before = clipboardSeenBy(*target_);
    const auto saved = PasteboardSnapshot::snapshot(clipboard_);
    ASSERT_TRUE(target_->prepareLine("Djuro", 0, 5));
    // A browser on a busy machine: its paste reads the text late, and again a moment later,
    // past the cap for a target that never reads.
    target_->command({"freeze", 700});
    QElapsedTimer clock;
    clock.start();
    service_->replace(corrected, saved);
    ASSERT_TRUE(lineBecomes(corrected));
    testing::pumpFor(TextReplacementService::restoreCap + 100ms - std::chrono::milliseconds(clock.elapsed()));
    std::map<QString, QByteArray> seen = clipboardSeenBy(*target_);
    EXPECT_EQ(QString::fromUtf8(seen["text/plain"]), corrected) << "the second read found the user's old text";
    EXPECT_TRUE(restored(before));
    EXPECT_LT(clock.elapsed(), TextReplacementService::readingCap.count() + 2000);
}

// A paste counts only once the target has asked for the text: then the result comes at once,
// before the user's clipboard is back. A target that never asks (a read-only field does not
// paste) changed nothing: the correction stays on the clipboard for the user to paste.
TEST_F(TextReplacementTest, APasteCountsOnlyOnceTheTargetFetchesTheText) {
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "editable");
        targetOwns({{"text/plain", base64("user's own text")}});
        const auto before = clipboardSeenBy(*target_);
        ASSERT_TRUE(target_->prepareLine("Djuro", 0, 5));
        target_->command({"set-read-only", readOnly});
        std::vector<std::string> lines;
        SystemLog::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
        std::optional<PasteResult> result;
        std::optional<QString> clipboardAtResult;
        QElapsedTimer clock;
        clock.start();
        ASSERT_EQ(service_->replace(corrected, std::nullopt, false, 0,
                                    [&](PasteResult r) {
                                        result = r;
                                        clipboardAtResult = clipboard_.text();
                                    }),
                  ReplacementOutcome::pasteSent);
        ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }, 8s));
        if (!readOnly) {
            EXPECT_EQ(*result, PasteResult::fetched);
            EXPECT_EQ(clipboardAtResult, corrected) << "the result came only after the restore";
            EXPECT_TRUE(lineBecomes(corrected));
            EXPECT_TRUE(restored(before));
            continue;
        }
        EXPECT_EQ(*result, PasteResult::notFetched);
        EXPECT_GE(clock.elapsed(), TextReplacementService::restoreCap.count());
        EXPECT_EQ(lines, std::vector<std::string>{
                             "[Tarnovel] the pasted text was not fetched within 1000 ms; it is left on the clipboard"});
        EXPECT_TRUE(pumpUntil([&] { return !service_->restorePending(); }));
        EXPECT_EQ(clipboard_.text(), corrected);
        EXPECT_EQ(QString::fromUtf8(testing::xclipRead()), corrected) << "another client does not see the correction";
        EXPECT_EQ(target_->state().value("line").toString(), "Djuro");
        target_->command({"set-read-only", false});
    }
}

// A field that fetches the text and pastes nothing (a browser's read-only field shows itself
// no other way) still has its selection: asked to copy after the paste, it copies that very
// selection again. Anything else is a paste, after which the user's clipboard comes back.
struct RecheckCase {
    const char* name;
    bool fetchesWithoutPasting;  // read-only, yet it reads the clipboard on Ctrl+V
    QString checked;             // the selection the paste is checked against
    int copyDelay;               // how long after Ctrl+C it copies, in milliseconds
    PasteResult result;
    QString line;  // the field afterwards
    friend void PrintTo(const RecheckCase& c, std::ostream* out) { *out << c.name; }
};

class RecheckAfterThePaste : public TextReplacementTest, public ::testing::WithParamInterface<RecheckCase> {};

TEST_P(RecheckAfterThePaste, OnlyTheSameSelectionCopiedAgainLeavesTheResultOnTheClipboard) {
    const RecheckCase& c = GetParam();
    targetOwns({{"text/plain", base64("user's own text")}});
    const auto before = clipboardSeenBy(*target_);
    const auto saved = PasteboardSnapshot::snapshot(clipboard_);
    ASSERT_TRUE(target_->prepareLine("Djuro", 0, 5));
    target_->command({"set-read-only", c.fetchesWithoutPasting, c.fetchesWithoutPasting});
    target_->command({"copy-late", c.copyDelay});
    std::vector<std::string> lines;
    SystemLog::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
    std::optional<PasteResult> result;
    ASSERT_EQ(service_->replace(corrected, saved, false, 0, [&](PasteResult r) { result = r; }, c.checked),
              ReplacementOutcome::pasteSent);
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }, 8s));
    EXPECT_EQ(*result, c.result);
    ASSERT_TRUE(pumpUntil([&] { return !service_->restorePending(); }));
    EXPECT_EQ(target_->state().value("line").toString(), c.line);
    const bool kept = c.result == PasteResult::selectionKept;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("still has the selection") != std::string::npos; }),
              kept ? 1 : 0);
    if (kept) {
        EXPECT_EQ(QString::fromUtf8(xclipRead()), corrected);
        for (const auto& mark : platform::historyMarks) EXPECT_FALSE(offeredTargets().contains(mark.type)) << mark.type;
        return;
    }
    EXPECT_TRUE(restored(before));
    // A copy that lands after the wait is put back at once.
    if (c.copyDelay > 0) {
        testing::pumpFor(std::chrono::milliseconds(c.copyDelay) + 300ms);
        EXPECT_TRUE(restored(before)) << "the late copy stayed as the user's clipboard";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecheckAfterThePaste,
    ::testing::Values(
        RecheckCase{"sameSelectionCopiedAgain", true, "Djuro", 0, PasteResult::selectionKept, "Djuro"},
        RecheckCase{"pastedAndNothingLeftToCopy", false, "Djuro", 0, PasteResult::fetched, corrected},
        RecheckCase{"anotherTextCopied", true, "Djur", 0, PasteResult::fetched, "Djuro"},
        // Past the wait it counts as done, as without the check; the late copy is not kept.
        RecheckCase{"sameSelectionCopiedTooLate", true, "Djuro", 800, PasteResult::fetched, "Djuro"}),
    [](const auto& info) { return std::string(info.param.name); });

// Readers of the clipboard other than the target: each reads what we put there long before
// the slow target asks for it, which must not be taken for the paste.
struct ReaderCase {
    const char* name;
    QString program;
    QStringList arguments;
    friend void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }
};

class OtherReaders : public TextReplacementTest, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(OtherReaders, ASlowTargetPastesTheCorrectionWhileAnotherClientReadsTheClipboard) {
    Beside reader(GetParam().program, GetParam().arguments);
    ASSERT_TRUE(reader.started());
    testing::pumpFor(1s);  // a clipboard manager takes a moment to start watching
    // Each round is a fresh chance for the reader to come first; one lost round is the fault.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        targetOwns({{"text/plain", base64("user's own text")}});
        const auto saved = PasteboardSnapshot::snapshot(clipboard_);
        const QString line = QString("Djuro %1").arg(round);
        ASSERT_TRUE(target_->prepareLine(line, 0, 5));
        target_->command({"freeze", 350});
        service_->replace(corrected, saved);
        EXPECT_TRUE(lineBecomes(corrected + QString(" %1").arg(round))) << target_->state().value("line").toString().toStdString();
        EXPECT_TRUE(pumpUntil([&] { return xclipRead() == "user's own text"; }));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OtherReaders,
    ::testing::Values(
        ReaderCase{"pollingLoop", "sh", {"-c", "while :; do xclip -o -selection clipboard >/dev/null 2>&1; sleep .02; done"}},
        ReaderCase{"clipboardManager", "xfce4-clipman", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextReplacementTest, OurPassingTextAsksClipboardManagersToKeepItOutOfTheirHistory) {
    // Text that passes through carries the hint; text left for the user does not.
    bounded_->setTransientText(corrected);
    for (const auto& [type, value] : platform::historyMarks) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(offeredTargets().contains(type));
        EXPECT_EQ(xclipRead(type), value);
    }
    EXPECT_EQ(QString::fromUtf8(xclipRead()), corrected);
    bounded_->setText(corrected);
    for (const auto& mark : platform::historyMarks) EXPECT_FALSE(offeredTargets().contains(mark.type)) << mark.type;

    // Through a paste: another client that keeps looking sees the hint while our text is
    // there, and the user's contents come back without it.
    targetOwns({{"text/plain", base64("user's own text")}});
    const auto saved = PasteboardSnapshot::snapshot(clipboard_);
    ASSERT_TRUE(target_->prepareLine("Djuro", 0, 5));
    QTemporaryDir dir;
    const QString seen = dir.filePath("targets");
    {
        Beside watcher("sh", {"-c", "while :; do xclip -o -selection clipboard -target TARGETS; sleep .02; done > \"$0\" 2>/dev/null",
                              seen});
        ASSERT_TRUE(watcher.started());
        // A read-only field never fetches, so our text passes until the longest wait is over,
        // and then stays for the user to paste, without the marks.
        target_->command({"set-read-only", true});
        EXPECT_EQ(service_->replace(corrected, saved), ReplacementOutcome::pasteSent);
        ASSERT_TRUE(pumpUntil([&] { return !service_->restorePending(); }));
        EXPECT_EQ(QString::fromUtf8(xclipRead()), corrected);
    }
    QFile file(seen);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray targetsSeen = file.readAll();
    for (const auto& mark : platform::historyMarks) {
        EXPECT_TRUE(targetsSeen.contains(mark.type)) << mark.type;
        EXPECT_FALSE(offeredTargets().contains(mark.type)) << mark.type;
    }
}

// A correction with HTML passes as HTML and plain text together, with the marks of passing
// text; a field that takes plain text pastes the plain text and the user's clipboard comes back.
// One that never fetches leaves both for the user to paste, without the marks.
TEST_F(TextReplacementTest, HtmlPassesBesideThePlainTextAndStaysWithItWhenNothingFetched) {
    const QByteArray html = QString::fromUtf8("<b>Đuro</b> <a href=\"https://example.org/\">ćevapčići</a>").toUtf8();
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "editable");
        targetOwns({{"text/plain", base64("user's own text")}, {"text/html", base64("<i>user's</i>")}});
        const auto before = clipboardSeenBy(*target_);
        ASSERT_TRUE(target_->prepareLine("Djuro", 0, 5));
        target_->command({"set-read-only", readOnly});
        ASSERT_EQ(service_->replace(PastedText(corrected, html)), ReplacementOutcome::pasteSent);
        if (!readOnly) {
            EXPECT_TRUE(lineBecomes(corrected));
            EXPECT_TRUE(restored(before));
            continue;
        }
        EXPECT_EQ(xclipRead("text/html"), html);
        EXPECT_EQ(QString::fromUtf8(xclipRead()), corrected);
        for (const auto& mark : platform::historyMarks) EXPECT_EQ(xclipRead(mark.type), mark.value);
        ASSERT_TRUE(pumpUntil([&] { return !service_->restorePending(); }, 3s));
        EXPECT_EQ(xclipRead("text/html"), html);
        EXPECT_EQ(QString::fromUtf8(xclipRead()), corrected);
        for (const auto& mark : platform::historyMarks) EXPECT_FALSE(offeredTargets().contains(mark.type)) << mark.type;
        target_->command({"set-read-only", false});
    }
}

struct FocusCase {
    const char* name;
    bool switches;  // the user finishes an Alt+Tab to another window while the shortcut's keys are down
    friend void PrintTo(const FocusCase& c, std::ostream* out) { *out << c.name; }
};

class FocusDuringTheModifierWait : public TextReplacementTest, public ::testing::WithParamInterface<FocusCase> {};

// The write-back waits for the shortcut's modifiers to be let go; the window that has the focus
// when Ctrl+V goes down gets the paste, so it must still be the one the text came from.
TEST_P(FocusDuringTheModifierWait, PastesOnlyIntoTheWindowTheTextCameFrom) {
    TargetApp other;
    ASSERT_TRUE(other.ready());
    ASSERT_TRUE(other.prepareLine("another window", 0, 0));
    const QString otherWindow = other.state().value("window").toString();
    targetOwns({{"text/plain", base64("user's own text")}});
    ASSERT_TRUE(target_->prepareLine("Pozdrav, Djuro cevapcici!", 9, 15));
    const unsigned long window = target_->state().value("window").toString().toULong();

    // A wait long enough for the switch on a busy machine: the user lets go only after it.
    const TextReplacementService service(*bounded_, connection_.get(), 10s);
    ASSERT_EQ(xdotool({"keydown", "ctrl+alt+super"}), 0);
    const QString activate =
        GetParam().switches ? QStringLiteral("xdotool windowactivate --sync \"$1\" && sleep 0.05; ") : QString();
    testing::Beside user("sh", {"-c", "sleep 0.15; " + activate + "xdotool keyup ctrl+alt+super", "sh", otherWindow});
    ASSERT_TRUE(user.started());
    const ReplacementOutcome outcome = service.replace(corrected, std::nullopt, false, window);
    ASSERT_TRUE(user.process().waitForFinished(20000));

    if (GetParam().switches) {
        EXPECT_EQ(outcome, ReplacementOutcome::leftOnClipboard);
        testing::pumpFor(TextReplacementService::restoreCap + 300ms);
        EXPECT_EQ(other.state().value("line").toString(), "another window");
        EXPECT_EQ(target_->state().value("line").toString(), "Pozdrav, Djuro cevapcici!");
        // The result waits on the clipboard; nothing put the old contents back over it.
        EXPECT_EQ(QString::fromUtf8(xclipRead()), corrected);
    } else {
        EXPECT_EQ(outcome, ReplacementOutcome::pasteSent);
        EXPECT_TRUE(lineBecomes("Pozdrav, " + corrected + "!"));
        EXPECT_TRUE(restored({{"text/plain", "user's own text"}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FocusDuringTheModifierWait,
                         ::testing::Values(FocusCase{"stays", false}, FocusCase{"movesToAnotherWindow", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another press waits for the restore: until then the clipboard holds our passing text.
TEST_F(TextReplacementTest, WhatWaitsForThePasteRunsOnceTheClipboardIsBack) {
    targetOwns({{"text/plain", base64("user's own text")}});
    ASSERT_TRUE(target_->prepareLine("Pozdrav, Djuro cevapcici!", 9, 15));
    bool ran = false;
    service_->whenSettled([&] { ran = true; });
    EXPECT_TRUE(ran) << "nothing was pending";

    ran = false;
    ASSERT_EQ(service_->replace(corrected), ReplacementOutcome::pasteSent);
    EXPECT_TRUE(service_->restorePending());
    std::optional<QString> clipboardThen;
    service_->whenSettled([&] {
        ran = true;
        clipboardThen = clipboard_.text();
    });
    EXPECT_FALSE(ran);
    ASSERT_TRUE(pumpUntil([&] { return ran; }));
    EXPECT_FALSE(service_->restorePending());
    EXPECT_EQ(clipboardThen, QString("user's own text"));
}

struct TerminalCase {
    const char* name;
    bool callerKnows;  // the caller says it is a terminal; otherwise only its window class does
    QString program;   // xterm, or a VTE terminal
    friend void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }
};

class TerminalTarget : public TextReplacementTest, public ::testing::WithParamInterface<TerminalCase> {};

// The card then names Shift+Insert, which must paste the correction there.
TEST_P(TerminalTarget, GetsNoCtrlVAndTheCorrectionWaitsWhereItsPasteKeysTakeIt) {
    QTemporaryDir dir;
    const QString received = dir.filePath("received");
    // Every byte the terminal sends to its program lands in the file: a Ctrl+V would be 0x16.
    const QString program = "stty raw -echo; : > \"$1.ready\"; exec cat > \"$1\"";
    const QStringList arguments =
        GetParam().program == "xterm"
            ? QStringList{"-T", "terminal-under-test", "-e", "sh", "-c", program, "sh", received}
            : QStringList{"--disable-server", "-T", "terminal-under-test", "-x", "sh", "-c", program, "sh", received};
    Beside terminal(GetParam().program, arguments);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(pumpUntil([&] { return QFile::exists(received + ".ready"); }, 20s));
    targetOwns({{"text/plain", base64("user's own text")}});
    ASSERT_TRUE(pumpUntil([&] {
        return run("sh", {"-c", "xdotool search --name terminal-under-test windowactivate --sync >/dev/null 2>&1 && "
                                "xdotool getwindowfocus getwindowname | grep -q terminal-under-test"}) == 0;
    }));

    EXPECT_EQ(service_->replace(corrected, std::nullopt, GetParam().callerKnows), ReplacementOutcome::leftForTerminal);
    // Past the longest wait for a paste: nothing was put back over the correction.
    testing::pumpFor(TextReplacementService::restoreCap + 500ms);
    EXPECT_EQ(QString::fromUtf8(xclipRead()), corrected);
    // The user will paste it, so clipboard managers may keep it.
    for (const auto& mark : platform::historyMarks) EXPECT_FALSE(offeredTargets().contains(mark.type)) << mark.type;
    QFile file(received);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toHex().toStdString(), "");
    file.close();

    // What the card tells the user to press.
    EXPECT_EQ(QString::fromUtf8(testing::xclipRead("UTF8_STRING", "primary")), corrected);
    ASSERT_EQ(xdotool({"key", "--clearmodifiers", "shift+Insert"}), 0);
    EXPECT_TRUE(pumpUntil([&] {
        QFile now(received);
        return now.open(QIODevice::ReadOnly) && QString::fromUtf8(now.readAll()) == corrected;
    }, 5s)) << "Shift+Insert did not paste the correction";
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalTarget,
                         ::testing::Values(TerminalCase{"xtermToldByTheCaller", true, "xterm"},
                                           TerminalCase{"xtermByItsWindowClass", false, "xterm"},
                                           TerminalCase{"vteByItsWindowClass", false, "xfce4-terminal"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnovel
