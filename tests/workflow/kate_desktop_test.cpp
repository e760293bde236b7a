// Kate on the desktop bench: it shows nothing on the accessibility bus here, so its
// selection is copied with Ctrl+C. Kate reads the clipboard whenever its owner changes and
// copies only once it has an answer: the clipboard we hold during the copy must answer it.
#include "workflow/text_capture_service.hpp"
#include "workflow/text_replacement_service.hpp"

#include "desktop/desktop_testing.hpp"
#include "platform/clipboard/bounded_clipboard.hpp"
#include "platform/log/system_log.hpp"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace tarnovel {
namespace {

using namespace std::chrono_literals;
using testing::pumpFor;
using testing::pumpUntil;
using testing::TargetApp;
using testing::xdotool;

// What a Qt application reads from the clipboard, type by type.
std::map<QString, QByteArray> dump(TargetApp& app) {
    // The helper app answers `clip-dump` with a `formats` array of [type, base64 bytes] pairs,
    // decoded here into a map.
    std::map<QString, QByteArray> formats;
    for (const QJsonValue pair : app.command({"clip-dump"}).value("formats").toArray())
        formats[pair[0].toString()] = QByteArray::fromBase64(pair[1].toString().toLatin1());
    return formats;
}

// True only when every wanted type is present with the same bytes; extra types on the clipboard
// are ignored.
bool holds(TargetApp& app, const std::map<QString, QByteArray>& contents) {
    const auto now = dump(app);
    for (const auto& [type, bytes] : contents) {
        const auto found = now.find(type);
        if (found == now.end() || found->second != bytes) return false;
    }
    return true;
}

QString fileText(const QString& path) {
    QFile file(path);
    // An unreadable file gives an empty string, which never equals a correction. Trimming keeps a
    // trailing newline written on save from failing the comparison.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

TEST(KateCaptureDesktopTest, EachPressCorrectsTheSelectionInPlaceAndGivesTheUsersClipboardBack) {
    testing::ensureApplication();
    QElapsedTimer whole;
    whole.start();
    // Two types, so the restore must bring back the HTML as well as the plain text.
    const std::map<QString, QByteArray> users{{"text/plain", "Đuro je u kući"}, {"text/html", "<b>Đuro</b> je u kući"}};
    TargetApp owner;
    ASSERT_TRUE(owner.ready());
    QJsonObject formats;
    for (const auto& [type, bytes] : users) formats[type] = QString::fromLatin1(bytes.toBase64());
    // The helper app owns the clipboard with the user's contents before Kate starts, and every
    // press must end with these contents back.
    owner.command({"clip-set", formats});

    // Kate with a home of its own, so that nothing of the user's settings or sessions counts.
    QTemporaryDir home;
    const QString path = home.filePath("tekst.txt");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file just needs to exist with some text; the first Ctrl+A and typing replace it.
        file.write("x");
    }
    QProcess kate;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        environment.insert(name, home.filePath(QString(name).section('_', 1, 1).toLower()));
    kate.setProcessEnvironment(environment);
    kate.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    // Kate's standard output is forwarded and its error output discarded.
    kate.setStandardErrorFile(QProcess::nullDevice());
    kate.start("kate", {"-n", path});
    ASSERT_TRUE(kate.waitForStarted(5000));
    ASSERT_TRUE(pumpUntil(
        [] {
            // Succeeds once the window titled after the file exists and has been activated, so the
            // keystrokes below go to Kate.
            return xdotool({"search", "--limit", "1", "--name", "tekst.txt", "windowactivate", "--sync"}) == 0;
        },
        30s));
    pumpFor(500ms);

    TextCaptureService::Dependencies deps = TextCaptureService::desktopDependencies();
    // Forced to true, so the capture does not wait on the desktop's trust check.
    deps.isTrusted = [] { return true; };
    const TextCaptureService capture(deps);
    const struct {
        QString typed, corrected;
    } presses[] = {
        {"Zasto je zena otisla", "Zašto je žena otišla"},
        {"Sta cemo sad", "Šta ćemo sad"},
        {"Djuro je u kuci", "Đuro je u kući"},
        {"Necu doci sutra", "Neću doći sutra"},
        {"Cesto idemo na more", "Često idemo na more"},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.typed.toStdString());
        // The first Ctrl+A selects the previous text so typing replaces it; the second selects the
        // freshly typed text for the capture.
        ASSERT_EQ(xdotool({"key", "--clearmodifiers", "ctrl+a"}), 0);
        ASSERT_EQ(xdotool({"type", "--delay", "5", press.typed}), 0);
        ASSERT_EQ(xdotool({"key", "--clearmodifiers", "ctrl+a"}), 0);
        pumpFor(100ms);

        std::vector<std::string> log;
        CaptureResult result;
        {
            SystemLog::ScopedSink sink([&](std::string_view line) { log.emplace_back(line); });
            // The sink lives only around the capture, so on failure the last line it logged
            // explains why.
            result = capture.captureSelectedText();
        }
        const auto* selection = std::get_if<CapturedSelection>(&result);
        ASSERT_NE(selection, nullptr) << (log.empty() ? std::string("no log") : log.back());
        EXPECT_EQ(selection->text, press.typed);
        // Without the snapshot the user's clipboard could not be restored after the paste.
        ASSERT_TRUE(selection->pasteboardSnapshot);
        // Checked after the paste as the coordinator checks it: Kate's editability is not known.
        std::optional<PasteResult> pasted;
        // `false` is passed for editability as Kate's is not known, with the selection handed in
        // for the recheck after the paste.
        ASSERT_EQ(TextReplacementService().replace(press.corrected, selection->pasteboardSnapshot, false,
                                                   selection->focusWindow, [&](PasteResult r) { pasted = r; },
                                                   selectionToRecheck(*selection)),
                  ReplacementOutcome::pasteSent);
        ASSERT_TRUE(pumpUntil([&] { return pasted.has_value(); }, 5s));
        EXPECT_EQ(*pasted, PasteResult::fetched) << "Kate's paste was not taken for done";
        // Saved once the paste is in, which the restore waits for.
        EXPECT_TRUE(pumpUntil([&] { return holds(owner, users); }, 5s));
        // Saving writes Kate's buffer out, so the file shows what the paste actually put in.
        ASSERT_EQ(xdotool({"key", "--clearmodifiers", "ctrl+s"}), 0);
        EXPECT_TRUE(pumpUntil([&] { return fileText(path) == press.corrected; }, 5s)) << fileText(path).toStdString();
        // Checked again after Ctrl+S, so the save did not disturb the restored clipboard.
        EXPECT_TRUE(holds(owner, users));
    }
    std::printf("Kate started and took %zu presses in %lld ms\n", std::size(presses),
                static_cast<long long>(whole.elapsed()));
    kate.terminate();
    // Kate gets 3 s to exit on its own before it is killed.
    if (!kate.waitForFinished(3000)) {
        kate.kill();
        kate.waitForFinished(1000);
    }
}

}  // namespace
}  // namespace tarnovel
