// A correction with a real clipboard manager running: its history gets nothing of ours where
// the manager can be told (CopyQ), and the user's clipboard comes back.
#include "workflow/text_replacement_service.hpp"

#include "desktop/desktop_testing.hpp"
#include "writeback_testing.hpp"
#include "platform/clipboard/bounded_clipboard.hpp"

#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnovel {
namespace {

using namespace std::chrono_literals;
using testing::pumpFor;
using testing::pumpUntil;
using testing::TargetApp;
using testing::xclipRead;

// CopyQ with settings and history of its own (under a home folder of the test's), asked
// through its command line; stopped by its process id.
class CopyQ final {
public:
    CopyQ() {
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert("HOME", home_.path());
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) environment_.remove(name);
        server_.setProcessEnvironment(environment_);
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start("copyq", {});
        server_.waitForStarted(5000);
    }
    ~CopyQ() {
        if (server_.state() == QProcess::NotRunning) return;
        server_.kill();
        server_.waitForFinished(2000);
    }
    bool ready() {
        return server_.state() == QProcess::Running && pumpUntil([&] { return ask({"count"}).has_value(); }, 20s);
    }
    // Every text in its history, newest first; none when it does not answer.
    std::optional<QStringList> history() {
        const auto items = ask({"eval", "--", "var r = []; for (var i = 0; i < count(); ++i) r.push(str(read(i))); print(r.join('\\n'))"});
        if (!items) return std::nullopt;
        return items->isEmpty() ? QStringList{} : items->split('\n');
    }

private:
    std::optional<QString> ask(const QStringList& arguments) {
        QProcess client;
        client.setProcessEnvironment(environment_);
        client.start("copyq", arguments);
        // The server may be the clipboard's reader we answer: the event loop turns meanwhile.
        if (!pumpUntil([&] { return client.state() == QProcess::NotRunning; }, 5s)) {
            client.kill();
            client.waitForFinished(1000);
            return std::nullopt;
        }
        if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) return std::nullopt;
        return QString::fromUtf8(client.readAllStandardOutput());
    }

    QTemporaryDir home_;
    QProcessEnvironment environment_;
    QProcess server_;
};

TEST(ClipboardHistoryDesktopTest, CopyQKeepsNothingOfACorrectionAndTheUsersClipboardComesBack) {
    testing::ensureApplication();
    CopyQ copyq;
    ASSERT_TRUE(copyq.ready());
    TargetApp target;
    ASSERT_TRUE(target.ready());
    const QString users = QStringLiteral("stari tekst korisnika");
    // The manager watches the clipboard a moment after it answers: the user's copy is made
    // again until it shows in the history (on a loaded machine of two cores that took longer
    // than 15 s once, each of the manager's clients being slow to start).
    ASSERT_TRUE(pumpUntil([&] {
        target.command({"clip-set", QJsonObject{{"text/plain", QString::fromLatin1(users.toUtf8().toBase64())}}});
        pumpFor(300ms);
        return copyq.history().value_or(QStringList{}).contains(users);
    }, 40s));

    const QString corrections[] = {"Zašto je žena otišla", "Šta ćemo sad"};
    for (const QString& corrected : corrections) {
        SCOPED_TRACE(corrected.toStdString());
        ASSERT_TRUE(target.prepareLine(QString(corrected).normalized(QString::NormalizationForm_D).remove(QRegularExpression("\\p{Mn}")),
                                       0, static_cast<int>(corrected.size())));
        EXPECT_EQ(TextReplacementService().replace(corrected), ReplacementOutcome::pasteSent);
        EXPECT_TRUE(pumpUntil([&] { return target.state().value("line").toString() == corrected; }));
        EXPECT_TRUE(pumpUntil([&] { return QString::fromUtf8(xclipRead()) == users; }));
        pumpFor(300ms);  // the manager has seen every change
        const auto history = copyq.history();
        ASSERT_TRUE(history);
        EXPECT_FALSE(history->contains(corrected)) << history->join(" | ").toStdString();
        EXPECT_TRUE(history->contains(users));
    }
}

}  // namespace
}  // namespace tarnovel
