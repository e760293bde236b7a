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

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Sixteen bytes given with an explicit size, so the embedded zero bytes are kept; the tests only
// compare them as they come back.
const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// Only the first item's types, as a map; an empty snapshot yields an empty map, so the comparison
// fails with a readable difference.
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
    // Opened per test object; null if the X clipboard could not be opened, which SetUp turns into
    // a failure.
    std::unique_ptr<platform::X11Clipboard> local_ = platform::X11Clipboard::open(platform::X11SelectionSource::shared());
};

TEST_P(ForeignOwner, ATypeItListsButRefusesIsLeftOutOfTheSnapshotAndOfWhatIsPutBack) {
    // Four types are listed but only two are delivered; nullopt marks a type the owner refuses
    // when asked.
    ForeignClipboardOwner owner({{"UTF8_STRING", QByteArray("Djuro")},
                                 {"text/html", std::nullopt},
                                 {"image/png", png},
                                 {"application/x-sketch", std::nullopt}});
    ASSERT_TRUE(owner.owns());
    platform::Clipboard& clipboard = GetParam().clipboard(*local_);
    // Waits until all four listed types are visible, so the snapshot works from the full list and
    // must itself drop the refused ones.
    ASSERT_TRUE(pumpUntil([&] { return clipboard.types(0).size() >= 4; }));

    const auto saved = PasteboardSnapshot::snapshot(clipboard);
    // The UTF8_STRING text is expected under text/plain; the refused HTML and sketch types are
    // absent.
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
                                   // Static so the clipboard outlives the lambda and the returned
                                   // reference stays valid. Each call replaces the previous one,
                                   // so a reference from an earlier call no longer holds; each
                                   // test calls it once.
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
    // The manager must own CLIPBOARD_MANAGER before the probe starts, or the probe would have no
    // one to hand its contents to when it quits.
    ASSERT_TRUE(pumpUntil([] { return testing::selectionOwned("CLIPBOARD_MANAGER"); }, 20s));
    Beside probe(TARNOVEL_CLIPBOARD_EXIT_PROBE, {GetParam().probeMode});
    ASSERT_TRUE(probe.started());
    // The probe prints "ready" once it owns the clipboard in the mode under test; "quit" on its
    // stdin then ends it.
    ASSERT_TRUE(pumpUntil([&] { return probe.process().canReadLine(); }, 20s));
    ASSERT_EQ(probe.process().readLine().trimmed(), "ready");
    probe.process().write("quit\n");
    QElapsedTimer quitting;
    quitting.start();
    ASSERT_TRUE(pumpUntil([&] { return probe.process().state() == QProcess::NotRunning; }, 20s));
    std::printf("the probe took %lld ms to quit\n", static_cast<long long>(quitting.elapsed()));
    EXPECT_EQ(probe.process().exitStatus(), QProcess::NormalExit);

    // Polled, because the manager serves the saved contents only some time after the probe has
    // gone.
    EXPECT_TRUE(pumpUntil([&] { return xclipRead() == "user's own text"; }, 5s)) << xclipRead().toStdString();
    EXPECT_EQ(xclipRead("text/html"), "<b>user's</b> own text");
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitWithClipboardManager,
                         ::testing::Values(ExitCase{"afterTheRestore", "restore"},
                                           ExitCase{"whileTheRestoreIsPending", "pending"}),
                         [](const auto& info) { return std::string(info.param.name); });


// Another client's requests of what we own, each kind with its answer; MULTIPLE through a
// client that asks for it by hand. Large data comes in chunks (INCR).
TEST(OurClipboard, AnswersEachRequestAndStopsOwningWhenAnotherClientTakesOver) {
    testing::ensureApplication();
    auto clipboard = platform::X11Clipboard::open(platform::X11SelectionSource::shared());
    ASSERT_NE(clipboard, nullptr);
    // Three MiB and five bytes, more than one property transfer carries, so it is sent in INCR
    // chunks. The pattern varies from byte to byte (i = 0, 1, 2, 3 gives 0, 1, 3, 5), so a chunk
    // out of place changes the data.
    QByteArray large(3 * 1024 * 1024 + 5, '\0');
    for (int i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7) >> 2);
    clipboard->writeItems({platform::ClipboardItem{{{"text/plain", QByteArray("Đuro")}, {"image/png", png}, {"application/x-large", large}}}});
    ASSERT_TRUE(clipboard->owns());

    // A reader of its own, never the owner.
    const auto reader = platform::X11SelectionSource::open();
    ASSERT_NE(reader, nullptr);
    using Clock = platform::SelectionSource::Clock;
    const auto types = reader->types(platform::Selection::clipboard, Clock::now() + 2s);
    ASSERT_TRUE(types);
    // The text is offered under all four X text names besides text/plain, while
    // "text/plain;charset=utf-8" must not be listed.
    for (const char* listed : {"TARGETS", "TIMESTAMP", "MULTIPLE", "text/plain", "UTF8_STRING", "STRING", "TEXT", "image/png", "application/x-large"}) {
        EXPECT_NE(std::find(types->begin(), types->end(), listed), types->end()) << listed;
    }
    EXPECT_EQ(std::find(types->begin(), types->end(), "text/plain;charset=utf-8"), types->end());
    const struct {
        const char* target;
        std::optional<QByteArray> data;  // none: refused
    } cases[] = {
        {"UTF8_STRING", QByteArray("Đuro")}, {"STRING", QByteArray("Đuro")}, {"TEXT", QByteArray("Đuro")},
        {"text/plain", QByteArray("Đuro")},  {"image/png", png},               {"application/x-large", large},
        {"text/html", std::nullopt},         {"SAVE_TARGETS", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // lastReadAnswered tells a refusal (nullopt, but answered) from a request that timed out.
        EXPECT_EQ(reader->data(platform::Selection::clipboard, c.target, Clock::now() + 5s), c.data);
        EXPECT_TRUE(reader->lastReadAnswered());
    }
    const auto stamp = reader->data(platform::Selection::clipboard, "TIMESTAMP", Clock::now() + 2s);
    ASSERT_TRUE(stamp);
    // TIMESTAMP is one 32-bit value, 4 bytes.
    EXPECT_EQ(stamp->size(), 4);

    // MULTIPLE: one pair converted, one (a type it does not have) answered with None.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    ASSERT_EQ(xcb_connection_has_error(connection.get()), 0);
    auto atom = [&](const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection.get(), xcb_intern_atom(connection.get(), 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
            &std::free);
        // The reply is not checked for null; the test relies on the server answering.
        return reply->atom;
    };
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    const xcb_window_t window = xcb_generate_id(connection.get());
    xcb_create_window(connection.get(), XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen->root_visual, 0, nullptr);
    const xcb_atom_t pairs[] = {atom("UTF8_STRING"), atom("FIRST"), atom("text/html"), atom("SECOND")};
    // Four atoms in format 32 make two (target, property) pairs: UTF8_STRING into FIRST and
    // text/html into SECOND.
    xcb_change_property(connection.get(), XCB_PROP_MODE_REPLACE, window, atom("REQUEST"), atom("ATOM_PAIR"), 32, 4, pairs);
    xcb_convert_selection(connection.get(), window, atom("CLIPBOARD"), atom("MULTIPLE"), atom("REQUEST"), XCB_CURRENT_TIME);
    xcb_flush(connection.get());
    std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> notify(nullptr, &std::free);
    ASSERT_TRUE(pumpUntil([&] {
        notify.reset(xcb_poll_for_event(connection.get()));
        return notify && (notify->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
    }, 5s));
    EXPECT_EQ(reinterpret_cast<xcb_selection_notify_event_t*>(notify.get())->property, atom("REQUEST"));
    auto property = [&](xcb_atom_t name) {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection.get(), xcb_get_property(connection.get(), 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr),
            &std::free);
        // The length 1024 counts 32-bit units, so up to 4096 bytes are read, enough for these
        // answers.
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), xcb_get_property_value_length(reply.get()));
    };
    EXPECT_EQ(property(atom("FIRST")), QByteArray("Đuro"));
    const QByteArray answered = property(atom("REQUEST"));
    // Four 32-bit atoms, 16 bytes: the pair list written back by the owner.
    ASSERT_EQ(answered.size(), 16);
    const auto* list = reinterpret_cast<const xcb_atom_t*>(answered.constData());
    EXPECT_EQ(list[0], atom("UTF8_STRING"));
    // The refused text/html pair has its target replaced by None; the property atoms at indices 1
    // and 3 are not checked.
    EXPECT_EQ(list[2], static_cast<xcb_atom_t>(XCB_ATOM_NONE));

    // Another owner: ours ends, and reads go to it.
    ForeignClipboardOwner other({{"UTF8_STRING", QByteArray("Djuro")}});
    ASSERT_TRUE(other.owns());
    // Another owner taking CLIPBOARD ends our ownership; the poll allows 2s for the clear to
    // arrive.
    EXPECT_TRUE(pumpUntil([&] { return !clipboard->owns(); }, 2s));
    // The read now goes to the new owner, so the foreign text comes back.
    EXPECT_EQ(clipboard->text(), QString("Djuro"));
}

}  // namespace
}  // namespace tarnovel
