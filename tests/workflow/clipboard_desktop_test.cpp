// The clipboard against other X clients on the desktop bench: an owner that lists a type it
// then refuses, and a clipboard manager that is to keep our contents when we quit.
#include "workflow/pasteboard_snapshot.hpp"

#include "desktop/desktop_testing.hpp"
#include "foreign_clipboard_owner.hpp"
#include "platform/clipboard/bounded_clipboard.hpp"
#include "platform/clipboard/x11_clipboard.hpp"
#include "platform/clipboard/x11_selection_source.hpp"
#include "writeback_testing.hpp"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdio>

#include <functional>
#include <map>
#include <memory>

namespace tarnovel {
namespace {

using namespace std::chrono_literals;
using testing::Beside;
using testing::ForeignClipboardOwner;
using testing::pumpUntil;
using testing::xclipRead;

const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

std::map<std::string, QByteArray> typesOf(const PasteboardSnapshot::Snapshot& snapshot) {
    if (snapshot.empty()) return {};
    return {snapshot[0].representations.begin(), snapshot[0].representations.end()};
}

struct ReadCase {
    const char* name;
    // The clipboard as the write-back or the capture reads it.
    std::function<platform::Clipboard&(platform::X11Clipboard& local)> clipboard;
    friend void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }
};

class ForeignOwner : public ::testing::TestWithParam<ReadCase> {
protected:
    void SetUp() override {
        testing::ensureApplication();
        ASSERT_NE(local_, nullptr);
    }
    std::unique_ptr<platform::X11Clipboard> local_ = platform::X11Clipboard::open(platform::X11SelectionSource::shared());
};

TEST_P(ForeignOwner, ATypeItListsButRefusesIsLeftOutOfTheSnapshotAndOfWhatIsPutBack) {
    ForeignClipboardOwner owner({{"UTF8_STRING", QByteArray("Djuro")},
                                 {"text/html", std::nullopt},
                                 {"image/png", png},
                                 {"application/x-sketch", std::nullopt}});
    ASSERT_TRUE(owner.owns());
    platform::Clipboard& clipboard = GetParam().clipboard(*local_);
    ASSERT_TRUE(pumpUntil([&] { return clipboard.types(0).size() >= 4; }));

    const auto saved = PasteboardSnapshot::snapshot(clipboard);
    const std::map<std::string, QByteArray> delivered{{"text/plain", "Djuro"}, {"image/png", png}};
    EXPECT_EQ(typesOf(saved), delivered);

    // Put back, a target that prefers HTML finds none rather than an empty page.
    PasteboardSnapshot::restore(saved, clipboard);
    const auto offered = testing::offeredTargets();
    EXPECT_FALSE(offered.contains("text/html"));
    EXPECT_FALSE(offered.contains("application/x-sketch"));
    EXPECT_EQ(xclipRead("image/png"), png);
    EXPECT_EQ(xclipRead(), "Djuro");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignOwner,
    ::testing::Values(ReadCase{"direct", [](platform::X11Clipboard& local) -> platform::Clipboard& { return local; }},
                      ReadCase{"bounded",
                               [](platform::X11Clipboard& local) -> platform::Clipboard& {
                                   static std::unique_ptr<platform::BoundedClipboard> bounded;
                                   bounded = std::make_unique<platform::BoundedClipboard>(local, platform::X11SelectionSource::shared());
                                   return *bounded;
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

struct ExitCase {
    const char* name;
    const char* probeMode;
    friend void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }
};

class ExitWithClipboardManager : public ::testing::TestWithParam<ExitCase> {
protected:
    void SetUp() override { testing::ensureApplication(); }
};

// The program owns the user's contents after a paste; when it quits, a clipboard manager
// (one that speaks the X hand-over protocol) must end up with them, not with our text.
TEST_P(ExitWithClipboardManager, TheUsersContentsOutliveTheProgram) {
    Beside manager("xfce4-clipman", {});
    ASSERT_TRUE(manager.started());
    ASSERT_TRUE(pumpUntil([] { return testing::selectionOwned("CLIPBOARD_MANAGER"); }, 20s));
    Beside probe(TARNOVEL_CLIPBOARD_EXIT_PROBE, {GetParam().probeMode});
    ASSERT_TRUE(probe.started());
    ASSERT_TRUE(pumpUntil([&] { return probe.process().canReadLine(); }, 20s));
    ASSERT_EQ(probe.process().readLine().trimmed(), "ready");
    probe.process().write("quit\n");
    QElapsedTimer quitting;
    quitting.start();
    ASSERT_TRUE(pumpUntil([&] { return probe.process().state() == QProcess::NotRunning; }, 20s));
    std::printf("the probe took %lld ms to quit\n", static_cast<long long>(quitting.elapsed()));
    EXPECT_EQ(probe.process().exitStatus(), QProcess::NormalExit);

    EXPECT_TRUE(pumpUntil([&] { return xclipRead() == "user's own text"; }, 5s)) << xclipRead().toStdString();
    EXPECT_EQ(xclipRead("text/html"), "<b>user's</b> own text");
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitWithClipboardManager,
                         ::testing::Values(ExitCase{"afterTheRestore", "restore"},
                                           ExitCase{"whileTheRestoreIsPending", "pending"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnovel
