/*
 * Checks the texts shown for model states and the status widget that displays them.
 * ModelStatusText turns a ModelState or a ModelError into a headline and a detail, writes byte
 * counts in decimal units with one decimal place, and looks each text up through Qt translation
 * with %1/%2 placeholders. ModelStatusView follows a ModelStore's stateChanged signal and sets its
 * icon, its tint and the children named "headline", "progress", "detail" and "action". The view
 * tests mostly emit the signal by hand to put the widget in a given state. Some instead build the
 * store with settings that make real starts fail at once, such as a tiny capacity or the
 * placeholder digest.
 */
#include "models/model_status_text.hpp"
#include "models/model_status_view.hpp"
#include "models/model_store.hpp"
#include "model_test_support.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

namespace tarnovel {
namespace {

namespace fs = std::filesystem;

// Byte counts are shown in decimal megabytes with one decimal place: 409,600,000 becomes 409.6 MB
// and 818,151,921 becomes 818.2 MB. A count of zero is written as "0 bytes" rather than in
// megabytes.
TEST(ModelStatusText, HeadlinesOfEveryState) {
    testing::application();
    struct Case {
        ModelState state;
        const char* headline;
    } cases[] = {
        {ModelState::downloading(409'600'000, 818'151'921), "Downloading… 409.6 MB of 818.2 MB"},
        {ModelState::downloading(0, 818'151'921), "Downloading… 0 bytes of 818.2 MB"},
        {ModelState::ready("r09-1p5b-4bit-1"), "Model installed"},
        {ModelState::failed(ModelError::network("HTTP 404")), "Download failed"},
        {ModelState::absent(), "Not downloaded yet"},
        {ModelState::verifying(), "Checking the download…"},
    };
    for (const Case& c : cases) EXPECT_EQ(ModelStatusText::headline(c.state).toStdString(), c.headline);
    EXPECT_EQ(ModelStatusText::formattedBytes(818'151'921).toStdString(), "818.2 MB");
}

// An error's headline must be the same whether it is asked of the error itself or of a failed
// state that carries it. For insufficientDiskSpace, the two numbers appear in the detail as needed
// and free: 2,043,261,524 becomes 2.0 GB and 512,000,000 becomes 512.0 MB.
TEST(ModelStatusText, HeadlineAndDetailOfEveryError) {
    testing::application();
    struct Case {
        ModelError error;
        const char* headline;
        const char* detail;
    } cases[] = {
        {ModelError::insufficientDiskSpace(2'043'261'524, 512'000'000), "Not enough disk space",
         "The model needs 2.0 GB, but only 512.0 MB is free. Free up some space and try again."},
        {ModelError::network("timeout"), "Download failed",
         "Check your internet connection and try again. The download picks up where it stopped."},
        {ModelError::cannotWrite("disk full"), "Couldn't save the model",
         "The model couldn't be saved. Try downloading it again."},
        {ModelError::hashMismatch(), "The download was corrupted",
         "The file did not match what Tarnovel expected, so it was discarded. Try downloading it again."},
        {ModelError::notConfigured(), "No model download is configured",
         "This build corrects with its dictionary and context model; it has no language model to download."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ModelStatusText::headline(c.error).toStdString(), c.headline);
        EXPECT_EQ(ModelStatusText::headline(ModelState::failed(c.error)).toStdString(), c.headline);
        // The second argument is the application name that goes into the text. The hash-mismatch
        // case expects it inside the detail.
        const std::string detail = ModelStatusText::detail(c.error, "Tarnovel").toStdString();
        EXPECT_EQ(detail, c.detail);
        // The error's own message, such as "timeout" or "disk full", must never reach the detail.
        // The user-facing wording depends only on the error's kind.
        EXPECT_EQ(detail.find(c.error.message.empty() ? "\x01" : c.error.message), std::string::npos)
            << "the error's message is never shown";
    }
}

// Answers for a few keys, as a loaded translation would.
class FakeTranslator final : public QTranslator {
public:
    // Keys are built as "context|source". Returning an empty QString tells Qt there is no
    // translation, so the source text is used instead; the absent case relies on this.
    QString translate(const char* context, const char* source, const char*, int) const override {
        const QString key = QString::fromUtf8(context) + "|" + QString::fromUtf8(source);
        // The key keeps its placeholders. ModelStatusText fills %1 and %2 after the lookup, so the
        // translated sentence still gets its formatted byte counts.
        if (key == "ModelStatusText|Downloading… %1 of %2") return "Preuzimanje… %1 od %2";
        if (key == "ModelStatusText|Model installed") return "Model je instaliran";
        return {};
    }
};

TEST(ModelStatusText, TextsAreTranslationKeysWithPlaceholders) {
    testing::application();
    FakeTranslator translator;
    // The translator is installed for the whole application. The checks use EXPECT rather than
    // ASSERT, so removeTranslator always runs and later tests see English again.
    QCoreApplication::installTranslator(&translator);
    // 1,000,000 bytes formats as 1.0 MB, and both numbers are filled into the translated sentence.
    EXPECT_EQ(ModelStatusText::headline(ModelState::downloading(1'000'000, 818'151'921)).toStdString(),
              "Preuzimanje… 1.0 MB od 818.2 MB");
    EXPECT_EQ(ModelStatusText::headline(ModelState::ready("r09-1p5b-4bit-1")).toStdString(), "Model je instaliran");
    EXPECT_EQ(ModelStatusText::headline(ModelState::absent()).toStdString(), "Not downloaded yet")
        << "untranslated keys stay English";
    QCoreApplication::removeTranslator(&translator);
}

class ModelStatusViewTest : public testing::ModelFolderTest {
protected:
    void SetUp() override {
        ModelFolderTest::SetUp();
        // Default settings: a capacity of 1,000 bytes makes every download start fail on the space
        // check before any request, so the port-9 URL is never contacted.
        makeStore({});
    }
    void makeStore(std::function<void(ModelStore::Settings&)> adjust) {
        // The view is built on the store, so it is destroyed first. The members are declared
        // store_ then view_ for the same reason: at the end of the fixture they are destroyed in
        // reverse order.
        view_.reset();
        store_.reset();
        ModelStore::Settings s;
        s.locations = at_;
        s.downloadURL = "http://127.0.0.1:9/unused.aar";
        s.expectedSHA256 = std::string(64, 'a');
        s.availableCapacity = [] { return std::optional<std::int64_t>(1'000); };  // never downloads
        if (adjust) adjust(s);
        store_ = std::make_unique<ModelStore>(s);
        view_ = std::make_unique<ModelStatusView>(*store_, "Tarnovel");
        view_->resize(360, 200);
        // The view is shown because QWidget::isVisible is false for every child of a window that
        // was never shown. Without this, the visibility checks could not tell a hidden child from
        // a shown one.
        view_->show();
    }
    template <typename W>
    W* child(const char* name) {
        // Looks a child up by its objectName. The names used in the tests must match the view's,
        // or the lookup gives nullptr.
        return view_->findChild<W*>(name);
    }
    bool visible(const char* name) { return child<QWidget>(name)->isVisible(); }

    std::unique_ptr<ModelStore> store_;
    std::unique_ptr<ModelStatusView> view_;
};

// Each case emits stateChanged directly, so only the view's mapping from state to widgets is
// tested, not the store. The cases run one after another on the same view, so each one also shows
// that the previous state's controls were reset.
TEST_F(ModelStatusViewTest, ShowsEachStateWithItsIconTextAndControls) {
    using Icon = ModelStatusView::Icon;
    // Every tint except the fixed green and orange follows the palette's Highlight color.
    const QColor accent = view_->palette().color(QPalette::Highlight);
    struct Case {
        const char* name;
        ModelState state;
        Icon icon;
        QColor tint;
        bool progress;
        // Zero as the maximum is Qt's busy-indicator form of QProgressBar, where minimum and
        // maximum are both 0.
        int progressMax;  // 0: indeterminate
        int progressValue;
        const char* detail;  // nullptr: hidden
        const char* button;  // nullptr: hidden
    } cases[] = {
        {"downloading", ModelState::downloading(409'075'960, 818'151'921), Icon::downloadFilled, accent, true, 1000, 500,
         nullptr, nullptr},
        {"ready", ModelState::ready("r09-1p5b-4bit-1"), Icon::checkmark, QColor(0x2e, 0x9d, 0x3e), false, 0, 0, nullptr,
         nullptr},
        {"failed", ModelState::failed(ModelError::cannotWrite("x")), Icon::exclamation, QColor(0xf0, 0x8a, 0x24), false,
         0, 0, "The model couldn't be saved. Try downloading it again.", "Try Again"},
        {"not configured", ModelState::failed(ModelError::notConfigured()), Icon::exclamation,
         QColor(0xf0, 0x8a, 0x24), false, 0, 0, "This build corrects with its dictionary and context model; it has no language model to download.",
         nullptr},
        {"absent", ModelState::absent(), Icon::downloadOutline, accent, false, 0, 0, nullptr, "Download"},
        {"verifying", ModelState::verifying(), Icon::downloadFilled, accent, true, 0, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        emit store_->stateChanged(c.state);
        EXPECT_EQ(view_->icon(), c.icon) << c.name;
        EXPECT_EQ(view_->tint(), c.tint) << c.name;
        EXPECT_EQ(child<QLabel>("headline")->text(), ModelStatusText::headline(c.state)) << c.name;
        EXPECT_EQ(visible("progress"), c.progress) << c.name;
        // The bar runs on a 0–1000 scale. 409,075,960 of 818,151,921 is exactly half, so the
        // downloading case expects 500.
        if (c.progress) {
            EXPECT_EQ(child<QProgressBar>("progress")->maximum(), c.progressMax) << c.name;
            if (c.progressMax > 0) {
                EXPECT_EQ(child<QProgressBar>("progress")->value(), c.progressValue) << c.name;
            }
        }
        EXPECT_EQ(visible("detail"), c.detail != nullptr) << c.name;
        if (c.detail) {
            EXPECT_EQ(child<QLabel>("detail")->text().toStdString(), c.detail) << c.name;
        }
        EXPECT_EQ(visible("action"), c.button != nullptr) << c.name;
        if (c.button) {
            EXPECT_EQ(child<QPushButton>("action")->text().toStdString(), c.button) << c.name;
        }
    }
}

TEST_F(ModelStatusViewTest, ProgressBarTotalIsNeverBelowOne) {
    // A state whose total is below 1 can only be made by hand; the bar stays sane.
    emit store_->stateChanged(ModelState::downloading(5, 0));
    EXPECT_EQ(child<QProgressBar>("progress")->value(), 1000);
    EXPECT_EQ(child<QProgressBar>("progress")->maximum(), 1000);
}

// The first click on "Download" starts the download, which fails at once on the 1,000-byte
// capacity. The click on "Try Again" must emit absent and then that same failure, exactly two
// signals in this order.
TEST_F(ModelStatusViewTest, DownloadStartsAndTryAgainGoesThroughAbsent) {
    std::vector<ModelState> seen;
    QObject::connect(store_.get(), &ModelStore::stateChanged, [&](const ModelState& s) { seen.push_back(s); });
    QTest::mouseClick(child<QPushButton>("action"), Qt::LeftButton);
    const ModelState full = ModelState::failed(ModelError::insufficientDiskSpace(2'043'261'524, 1'000));
    EXPECT_EQ(store_->state(), full);
    EXPECT_EQ(child<QPushButton>("action")->text().toStdString(), "Try Again");
    EXPECT_EQ(child<QLabel>("detail")->text().toStdString(),
              "The model needs 2.0 GB, but only 1.0 kB is free. Free up some space and try again.");

    seen.clear();
    QTest::mouseClick(child<QPushButton>("action"), Qt::LeftButton);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], ModelState::absent());
    EXPECT_EQ(seen[1], full);
}

// A build without a model download shows from the start that it corrects, as a working state
// (the green check, no warning), offering nothing that could only fail and naming no build
// setting; so it stays once onboarding has asked for the download. A model that is there all
// the same shows as installed.
TEST_F(ModelStatusViewTest, NotConfiguredBuildShowsThatItCorrectsWithoutAButton) {
    // The placeholder digest is what marks the build as having no download configured.
    makeStore([](ModelStore::Settings& s) { s.expectedSHA256 = std::string(ModelRelease::placeholderSHA256); });
    const auto expectWorking = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(child<QLabel>("headline")->text().toStdString(), "Corrects with its dictionary and context model");
        EXPECT_EQ(view_->icon(), ModelStatusView::Icon::checkmark);
        EXPECT_EQ(view_->tint(), QColor(0x2e, 0x9d, 0x3e));
        EXPECT_FALSE(visible("action"));
        EXPECT_FALSE(visible("progress"));
        ASSERT_TRUE(visible("detail"));
        const QString detail = child<QLabel>("detail")->text();
        EXPECT_EQ(detail.toStdString(), "This build has no language model to download, and needs none.");
        EXPECT_FALSE(detail.contains("TARNOVEL_")) << "users cannot act on a build setting";
    };
    // Before any start the store is absent, yet the view must already show the working text rather
    // than "Not downloaded yet".
    EXPECT_EQ(store_->state(), ModelState::absent());
    expectWorking("at the start");

    store_->startDownloadIfNeeded();  // as onboarding does when it comes on screen
    EXPECT_EQ(store_->state(), ModelState::failed(ModelError::notConfigured()));
    expectWorking("after the download was asked for");
    // The name of the build setting goes only to the log, never to the view's text.
    EXPECT_TRUE(loggedContaining("TARNOVEL_MODEL_BASE_URL")) << "the build detail goes to the log";

    // A ready state must still show as installed, replacing the not-configured text and hiding the
    // detail.
    emit store_->stateChanged(ModelState::ready("r09-1p5b-4bit-1"));
    EXPECT_EQ(child<QLabel>("headline")->text().toStdString(), "Model installed");
    EXPECT_FALSE(visible("detail"));
}

}  // namespace
}  // namespace tarnovel
