// Reading another client's selections with a bound on the wait, on the desktop test bench.
#include "platform/clipboard/bounded_clipboard.hpp"
#include "platform/clipboard/x11_clipboard.hpp"
#include "platform/clipboard/x11_selection_source.hpp"
#include "workflow/pasteboard_snapshot.hpp"

#include "desktop/desktop_testing.hpp"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace tarnovel::platform {
namespace {

using namespace std::chrono_literals;
using testing::TargetApp;
using Clock = SelectionSource::Clock;

class SelectionSourceDesktopTest : public ::testing::Test {
protected:
    // Runs testing::ensureApplication once for the suite, before any test reaches the selection
    // source or the X clipboard.
    static void SetUpTestSuite() { testing::ensureApplication(); }

    // Has the target app own the clipboard with these types. JSON carries only text, so the bytes
    // travel base64-encoded as Latin-1 strings.
    static void own(TargetApp& app, const std::vector<std::pair<QString, QByteArray>>& contents) {
        QJsonObject formats;
        for (const auto& [type, bytes] : contents) formats[type] = QString::fromLatin1(bytes.toBase64());
        app.command({"clip-set", formats});
    }
};

TEST_F(SelectionSourceDesktopTest, AnotherOwnersTypesAndDataArriveWholeEvenWhenLarge) {
    TargetApp app;
    ASSERT_TRUE(app.ready());
    // Far beyond one request: the owner hands it over in chunks.
    QByteArray image(3 * 1024 * 1024 + 17, '\0');
    // A varying byte pattern, so a chunk dropped, repeated or misplaced in the transfer changes
    // the bytes compared below.
    for (int i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 131) >> 3);
    own(app, {{"text/plain", "Đurđevdan"}, {"text/html", "<p>Đurđevdan</p>"}, {"image/x-test", image}});
    X11SelectionSource* source = X11SelectionSource::shared();
    ASSERT_NE(source, nullptr);
    ASSERT_NE(source->owner(Selection::clipboard), 0u);
    EXPECT_FALSE(source->isOurs(source->owner(Selection::clipboard)));

    ASSERT_NE(X11Clipboard::general(), nullptr);
    // Reads go through BoundedClipboard over the general X clipboard and the shared source, with 5
    // s passed as its bound.
    BoundedClipboard clipboard(*X11Clipboard::general(), source, 5s);
    const auto types = clipboard.types(0);
    EXPECT_NE(std::find(types.begin(), types.end(), "text/plain"), types.end());
    // Offered once, not repeated, however the owner lists its targets.
    EXPECT_EQ(std::count(types.begin(), types.end(), "text/plain"), 1);
    EXPECT_EQ(clipboard.text(), "Đurđevdan");
    EXPECT_EQ(clipboard.data(0, "text/html"), QByteArray("<p>Đurđevdan</p>"));
    const auto large = clipboard.data(0, "image/x-test");
    ASSERT_TRUE(large);
    EXPECT_EQ(large->size(), image.size());
    EXPECT_TRUE(*large == image);
    EXPECT_FALSE(clipboard.data(0, "application/x-not-offered"));

    // What we put back ourselves is ours, and read without asking the X server.
    PasteboardSnapshot::restore(PasteboardSnapshot::snapshot(clipboard), clipboard);
    EXPECT_TRUE(source->isOurs(source->owner(Selection::clipboard)));
    EXPECT_TRUE(clipboard.data(0, "image/x-test") == image);
}

TEST_F(SelectionSourceDesktopTest, AnOwnerThatDoesNotAnswerCostsNoMoreThanTheDeadline) {
    TargetApp app;
    ASSERT_TRUE(app.ready());
    own(app, {{"text/plain", "tekst"}});
    X11SelectionSource* source = X11SelectionSource::shared();
    ASSERT_NE(source, nullptr);
    // The target stops answering for 2000 ms. The short pump lets the freeze take hold before the
    // reads begin.
    app.command({"freeze", 2000});
    testing::pumpFor(50ms);
    const auto started = Clock::now();
    EXPECT_FALSE(source->types(Selection::clipboard, Clock::now() + 200ms));
    EXPECT_FALSE(source->text(Selection::clipboard, Clock::now() + 200ms));
    // Two reads with 200 ms deadlines must together finish well inside the 2 s freeze, so neither
    // waited for the owner.
    EXPECT_LT(Clock::now() - started, 1500ms);
    // Once it answers again, so do the reads (the late answers did not get in the way).
    ASSERT_TRUE(testing::pumpUntil([&] { return app.state().value("ok").toBool(); }, 8s));
    // A generous 5 s deadline, now that the owner answers again.
    EXPECT_EQ(source->text(Selection::clipboard, Clock::now() + 5s), "tekst");
}

}  // namespace
}  // namespace tarnovel::platform
