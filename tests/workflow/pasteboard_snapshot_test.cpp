/*
 * Tests that PasteboardSnapshot copies every representation of every clipboard item and can put it
 * back later. The first two tests use the real system clipboard through QtClipboard, so the suite
 * first makes sure a QGuiApplication exists. The rest use ListedButMissing, an in-memory Clipboard
 * whose counters and recorded writes show what snapshot, whole and restore asked of it. Together
 * they check four things: a snapshot outlives a later change of the clipboard, restoring an empty
 * snapshot clears the clipboard, restoring a non-empty one writes once without clearing, and whole
 * gives nothing once a read goes unanswered or its bound runs out.
 */
#include "workflow/pasteboard_snapshot.hpp"

#include "platform/clipboard/qt_clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace tarnovel {
namespace {

using platform::ClipboardItem;

class PasteboardSnapshotTest : public ::testing::Test {
protected:
    // Clipboard access needs a QGuiApplication. argc and argv are static because Qt keeps
    // referring to them for the application's lifetime. The application is a function-local
    // static, so it is built once and outlives every test, and an application another suite
    // already made is reused.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "pasteboard-snapshot-test";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) static QGuiApplication app(argc, argv);
    }

    // Puts all given types on the system clipboard as one QMimeData. setMimeData takes ownership
    // of the object, so it is not deleted here.
    static void own(const std::vector<std::pair<QString, QByteArray>>& types) {
        auto* mime = new QMimeData;
        for (const auto& [type, bytes] : types) mime->setData(type, bytes);
        QGuiApplication::clipboard()->setMimeData(mime);
    }

    // Reads and writes the same system clipboard that own fills, so snapshots taken through it see
    // what own put there.
    platform::QtClipboard clipboard_;
};

// The explicit length of 16 keeps the embedded zero bytes, where the C-string constructor would
// stop at the first one.
const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// A snapshot must be a deep copy. After the clipboard is replaced by plain text, restoring the
// saved snapshot brings back all four types, the empty one included, and a fresh snapshot compares
// equal to the saved one.
TEST_F(PasteboardSnapshotTest, CopiesEveryTypeAndStaysValidAfterTheClipboardChanges) {
    own({{"text/plain", "Djuro"}, {"text/html", "<b>Djuro</b>"}, {"image/png", png}, {"application/x-empty", {}}});
    const auto saved = PasteboardSnapshot::snapshot(clipboard_);
    ASSERT_EQ(saved.size(), 1u);
    // The representations are copied into a map so the comparison does not depend on the order in
    // which the clipboard lists its types.
    std::map<std::string, QByteArray> types(saved[0].representations.begin(), saved[0].representations.end());
    const std::map<std::string, QByteArray> expected{
        {"text/plain", "Djuro"}, {"text/html", "<b>Djuro</b>"}, {"image/png", png}, {"application/x-empty", {}}};
    EXPECT_EQ(types, expected);

    clipboard_.setText("Đuro");
    // A single type proves the clipboard really changed before the restore, so the restore is what
    // brings the four types back.
    EXPECT_EQ(PasteboardSnapshot::snapshot(clipboard_)[0].representations.size(), 1u);
    PasteboardSnapshot::restore(saved, clipboard_);
    EXPECT_EQ(PasteboardSnapshot::snapshot(clipboard_), saved);
}

// Snapshotting an empty clipboard yields no items. Restoring that empty snapshot over newly set
// text must clear the clipboard rather than leave the text in place.
TEST_F(PasteboardSnapshotTest, AnEmptyClipboardGivesAnEmptySnapshotAndIsLeftClearedByIt) {
    QGuiApplication::clipboard()->clear();
    const auto empty = PasteboardSnapshot::snapshot(clipboard_);
    EXPECT_TRUE(empty.empty());
    clipboard_.setText("ćevapčići");
    PasteboardSnapshot::restore(empty, clipboard_);
    EXPECT_EQ(clipboard_.itemCount(), 0u);
    EXPECT_FALSE(clipboard_.text());
}

// A clipboard whose owner lists types it then cannot deliver, and that may hold two items.
class ListedButMissing final : public platform::Clipboard {
public:
    // What the clipboard holds. types() lists each item's representation names in stored order,
    // and data() looks the bytes up here by index and name.
    std::vector<ClipboardItem> items;
    // Types that data() refuses with nullopt while still reporting the read as answered, unlike
    // the unanswered ones below.
    std::vector<std::string> undeliverable;
    // Types whose owner does not answer in time, and how long each read takes.
    std::vector<std::string> unanswered;
    std::chrono::milliseconds readTime{0};
    // The last items given to either write method, so a restore's write can be compared whole.
    std::vector<ClipboardItem> written;
    // Counts calls to clear, which lets a test tell a clearing restore from a writing one.
    int clears = 0;
    // Counts every data() call, including refused and unanswered ones. It is mutable because
    // data() is const.
    mutable int reads = 0;
    // The outcome of the most recent data() call, reported by lastReadAnswered. It is true before
    // any read.
    mutable bool answered = true;

    std::size_t itemCount() const override { return items.size(); }
    std::vector<std::string> types(std::size_t index) const override {
        std::vector<std::string> result;
        for (const auto& [type, bytes] : items[index].representations) result.push_back(type);
        return result;
    }
    // Each read first sleeps readTime, so a snapshot's elapsed time grows by that much per read.
    // An unanswered type gives nullopt with answered set false. An undeliverable one gives nullopt
    // with answered true, which is how a caller can tell a refusal from a timeout. A type the item
    // does not list also gives nullopt.
    std::optional<QByteArray> data(std::size_t index, const std::string& type) const override {
        ++reads;
        std::this_thread::sleep_for(readTime);
        answered = std::find(unanswered.begin(), unanswered.end(), type) == unanswered.end();
        if (!answered) return std::nullopt;
        if (std::find(undeliverable.begin(), undeliverable.end(), type) != undeliverable.end()) return std::nullopt;
        for (const auto& [listed, bytes] : items[index].representations)
            if (listed == type) return bytes;
        return std::nullopt;
    }
    std::optional<QString> text() const override { return std::nullopt; }
    bool lastReadAnswered() const override { return answered; }
    void clear() override { ++clears; }
    void setText(const QString&) override {}
    void setTransientText(const QString&) override {}
    void writeItems(const std::vector<ClipboardItem>& given) override { written = given; }
    void writeTransientItems(const std::vector<ClipboardItem>& given) override { written = given; }
    // Reports the written contents as fetched whatever serial is passed, so nothing here waits on
    // a reader.
    bool fetchedSinceWrite(std::optional<std::uint32_t>) const override { return true; }
};

// A refused type is dropped only from its own item. The remaining types keep their order, and the
// second item stays a separate item rather than being merged into the first.
TEST(PasteboardSnapshotLogic, LeavesOutUndeliverableTypesAndKeepsItemsAndOrder) {
    ListedButMissing clipboard;
    clipboard.items = {ClipboardItem{{{"text/html", "<i>a</i>"}, {"text/plain", "a"}, {"image/tiff", "II*"}}},
                       ClipboardItem{{{"text/plain", "b"}}}};
    clipboard.undeliverable = {"image/tiff"};
    const auto saved = PasteboardSnapshot::snapshot(clipboard);
    const std::vector<ClipboardItem> expected{ClipboardItem{{{"text/html", "<i>a</i>"}, {"text/plain", "a"}}},
                                              ClipboardItem{{{"text/plain", "b"}}}};
    EXPECT_EQ(saved, expected);

    // One write replaces the contents: the clipboard is never left without an owner between
    // a clear and the write, which a clipboard manager would fill with its own copy.
    PasteboardSnapshot::restore(saved, clipboard);
    EXPECT_EQ(clipboard.clears, 0);
    EXPECT_EQ(clipboard.written, expected);
    clipboard.written.clear();
    // With no items to write, restoring an empty snapshot is done by exactly one clear and no
    // write.
    PasteboardSnapshot::restore({}, clipboard);
    EXPECT_EQ(clipboard.clears, 1);
    EXPECT_TRUE(clipboard.written.empty());
}

// A whole snapshot, or none: a type that the owner refuses is left out as always, but one it
// does not answer in time, or a snapshot that runs past its bound, gives none at all.
TEST(PasteboardSnapshotLogic, AWholeSnapshotIsNoneOnceAReadGoesUnanswered) {
    using namespace std::chrono_literals;
    // One item with three types read in this order, so the reads count shows how far whole got
    // before it stopped.
    const std::vector<ClipboardItem> held{ClipboardItem{{{"text/plain", "a"}, {"image/png", "P"}, {"image/tiff", "II*"}}}};
    struct Case {
        const char* name;
        std::vector<std::string> undeliverable, unanswered;
        std::chrono::milliseconds readTime, bound;
        bool whole;
        int reads;  // how many data reads it made before it stopped
    };
    // Expected reads, traced: with all answered or one refused, all three types are read. With
    // image/png unanswered, reading stops after the second read. With 40 ms per read and a 60 ms
    // bound, the first read ends at 40 ms and the second at 80 ms, past the bound, so no third
    // read is made.
    const Case cases[] = {
        {"all answered", {}, {}, 0ms, 5s, true, 3},
        {"one refused", {"image/png"}, {}, 0ms, 5s, true, 3},
        {"one unanswered", {}, {"image/png"}, 0ms, 5s, false, 2},
        {"past the bound", {}, {}, 40ms, 60ms, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListedButMissing clipboard;
        clipboard.items = held;
        clipboard.undeliverable = c.undeliverable;
        clipboard.unanswered = c.unanswered;
        clipboard.readTime = c.readTime;
        const auto saved = PasteboardSnapshot::whole(clipboard, c.bound);
        EXPECT_EQ(saved.has_value(), c.whole);
        EXPECT_EQ(clipboard.reads, c.reads);
        // When whole succeeds it must hold exactly what snapshot reads, with refused types left
        // out the same way.
        if (saved) {
            EXPECT_EQ(*saved, PasteboardSnapshot::snapshot(clipboard));
        }
    }
}

}  // namespace
}  // namespace tarnovel
