/*
 * Drives ModelStore against a loopback HTTP server and a temporary support folder.
 * startDownloadIfNeeded first checks that a digest is configured, that there is enough space and
 * that the downloads folder can be made. It then fetches the archive, resuming with Range and
 * If-Range from a transfer file and its resume record. The complete archive ends up as the partial
 * file, which is checked against the SHA-256 and unpacked into the installed folder. States run
 * absent, downloading, verifying, then ready or failed, and arrive through stateChanged, which the
 * fixture records. relaunch models a program restart over the same folder; refresh rebuilds the
 * state from disk. Server controls (cutAfter, stallAfter, status codes, etags) produce the failure
 * and resume paths.
 */
#include "models/model_release.hpp"
#include "models/model_store.hpp"
#include "model_test_support.hpp"
#include "platform/http/loopback_http_server.hpp"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace tarnovel {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackHttpServer;
using testing::ModelArchive;
using testing::readFile;
using testing::writeFile;

const std::string route = "/models/r09-1p5b-4bit-1.aar";
const std::string release(ModelRelease::version);

class ModelStoreTest : public testing::ModelFolderTest {
protected:
    void SetUp() override {
        ModelFolderTest::SetUp();
        // Each test builds a fresh default archive and its SHA-256. That digest is the store's
        // expected value unless a test replaces it.
        std::tie(archive_, digest_) = ModelArchive{}.build(root_ / "fixture.aar");
    }
    void TearDown() override {
        // The store goes first, while the server and the folder it uses still exist.
        store_.reset();
        ModelFolderTest::TearDown();
    }

    ModelStore::Settings settings() {
        ModelStore::Settings s;
        s.locations = at_;
        s.downloadURL = server_.url(route);
        s.expectedSHA256 = digest_;
        // Capacity is read through this lambda on every check, so changing capacity_ also affects
        // stores that already exist.
        s.availableCapacity = [this] { return capacity_; };
        return s;
    }
    ModelStore& store() {
        if (!store_) relaunch();
        return *store_;
    }
    // A new store over the same folder, as after a restart of the program.
    ModelStore& relaunch(std::optional<ModelStore::Settings> s = std::nullopt) {
        store_.reset();
        // Cleared so that sawState and the index checks see only the new store's signals.
        states_.clear();
        store_ = std::make_unique<ModelStore>(s ? *s : settings());
        QObject::connect(store_.get(), &ModelStore::stateChanged, [this](const ModelState& state) { states_.push_back(state); });
        return *store_;
    }
    bool waitFor(ModelState::Kind kind, int ms = 20000) {
        // QTest::qWaitFor runs the event loop while it waits, and the store's transfer and install
        // only move forward while that loop runs.
        const bool reached = QTest::qWaitFor([&] { return store().state().is(kind); }, ms);
        if (!reached) ADD_FAILURE() << "state is " << store().state().description();
        return reached;
    }
    // "\"v1\"" is the default etag, and it is the validator later resume requests must send back
    // in If-Range.
    void serveArchive(std::string etag = "\"v1\"") { server_.serve(route, {archive_, std::move(etag)}); }
    std::size_t requestsFor(const std::string& path) {
        std::size_t n = 0;
        for (const auto& r : server_.requests()) n += r.path == path;
        return n;
    }
    bool sawState(const ModelState& state) { return std::find(states_.begin(), states_.end(), state) != states_.end(); }

    std::string archive_, digest_;
    // The default of 10 GB lets the space check pass. A test that sets nullopt leaves the capacity
    // unknown.
    std::optional<std::int64_t> capacity_ = 10'000'000'000;
    LoopbackHttpServer server_;
    std::unique_ptr<ModelStore> store_;
    std::vector<ModelState> states_;
};

TEST_F(ModelStoreTest, FullDownloadInstallsAndBecomesReady) {
    serveArchive();
    EXPECT_EQ(store().state(), ModelState::absent());
    store().startDownloadIfNeeded();
    // The first downloading state is set synchronously, with the release's expected size as its
    // total, before anything arrives from the server.
    EXPECT_EQ(store().state(), ModelState::downloading(0, ModelRelease::expectedBytes));
    EXPECT_EQ(store().readyDirectory(), std::nullopt);
    ASSERT_TRUE(waitFor(ModelState::Kind::ready));
    EXPECT_EQ(store().state(), ModelState::ready(release));
    const auto size = static_cast<std::int64_t>(archive_.size());
    // The test archive is far smaller than 4 MiB, so this final report of received equal to total
    // can only come from completion, not from the 4 MiB steps.
    EXPECT_TRUE(sawState(ModelState::downloading(size, size))) << "completion is reported even below 4 MiB";
    EXPECT_TRUE(sawState(ModelState::verifying()));
    EXPECT_EQ(store().readyDirectory(), at_.installedFolder());
    EXPECT_EQ(readFile(at_.installedFolder() / "model.safetensors"), ModelArchive{}.weights);
    EXPECT_FALSE(fs::exists(at_.partialFile()));
    EXPECT_FALSE(fs::exists(at_.resumeFile()));
    EXPECT_FALSE(fs::exists(at_.transferFile()));
    // A successful run logs nothing. GoogleTest evaluates the streamed front() only when the check
    // fails.
    EXPECT_TRUE(logged().empty()) << logged().front();
}

TEST_F(ModelStoreTest, CutDownloadResumesFromItsOffsetAndInstalls) {
    serveArchive();
    // The server drops the connection after 50,000 bytes. The resume offset then covers all of
    // them, not just whole checkpoint intervals, as the first downloading state after tryAgain
    // shows.
    server_.cutAfter(route, 50'000);
    store().startDownloadIfNeeded();
    ASSERT_TRUE(waitFor(ModelState::Kind::failed));
    EXPECT_EQ(store().state().error().kind, ModelError::Kind::network);
    EXPECT_TRUE(fs::exists(at_.resumeFile()));
    EXPECT_TRUE(loggedContaining("[Tarnovel] model download failed: "));

    states_.clear();
    // tryAgain emits absent, then downloading from the saved offset, synchronously; that is why
    // states_ can be indexed right away.
    store().tryAgain();
    ASSERT_GE(states_.size(), 2u);
    EXPECT_EQ(states_[0], ModelState::absent()) << "observers see absent first";
    EXPECT_EQ(states_[1], ModelState::downloading(50'000, ModelRelease::expectedBytes));
    EXPECT_TRUE(fs::exists(at_.resumeFile())) << "the record stays on disk while the transfer runs";
    ASSERT_TRUE(waitFor(ModelState::Kind::ready));
    const auto last = server_.requests().back();
    // The resume request is an open-ended range from the offset, and it carries the etag saved in
    // the record.
    EXPECT_EQ(last.header("range"), "bytes=50000-");
    EXPECT_EQ(last.header("if-range"), "\"v1\"");
    EXPECT_EQ(readFile(at_.installedFolder() / "model.safetensors"), ModelArchive{}.weights) << "the digest matched";
}

// The server swaps in a different archive under a new etag. The resume request still sends
// If-Range "v1"; since that no longer matches, HTTP If-Range calls for the whole new body, and
// only that body matches the expected digest.
TEST_F(ModelStoreTest, ChangedFileOnTheServerRestartsFromZero) {
    serveArchive();
    server_.cutAfter(route, 50'000);
    ModelArchive changed;
    changed.weights = testing::randomBytes(90'000, 7);
    const auto [changedBytes, changedDigest] = changed.build(root_ / "changed.aar");
    auto s = settings();
    // The expected digest is the new archive's from the start, so the 50,000 bytes first kept from
    // the old one can never pass verification on their own.
    s.expectedSHA256 = changedDigest;  // the release the host serves now
    relaunch(s).startDownloadIfNeeded();
    ASSERT_TRUE(waitFor(ModelState::Kind::failed));

    server_.serve(route, {changedBytes, "\"v2\""});
    store().tryAgain();
    ASSERT_TRUE(waitFor(ModelState::Kind::ready));
    EXPECT_EQ(server_.requests().back().header("if-range"), "\"v1\"");
    EXPECT_EQ(readFile(at_.installedFolder() / "model.safetensors"), changed.weights);
}

TEST_F(ModelStoreTest, NotFoundFailsWithTheStatusAndKeepsNoFile) {
    // Nothing is served on the route, so the request gets 404.
    store().startDownloadIfNeeded();
    ASSERT_TRUE(waitFor(ModelState::Kind::failed));
    EXPECT_EQ(store().state(), ModelState::failed(ModelError::network("HTTP 404")));
    // After the failure is set, the transfer's completion must not overwrite it, and no file may
    // be left.
    QTest::qWait(200);  // the completion that follows changes nothing
    EXPECT_EQ(store().state(), ModelState::failed(ModelError::network("HTTP 404")));
    EXPECT_FALSE(fs::exists(at_.partialFile()));
    EXPECT_FALSE(fs::exists(at_.transferFile()));
    EXPECT_FALSE(fs::exists(at_.resumeFile()));
}

TEST_F(ModelStoreTest, HashMismatchDiscardsTheDownload) {
    serveArchive();
    auto s = settings();
    // Sixty-four hex characters, shaped like a SHA-256 but not matching the archive.
    s.expectedSHA256 = std::string(64, 'e');
    relaunch(s).startDownloadIfNeeded();
    ASSERT_TRUE(waitFor(ModelState::Kind::failed));
    EXPECT_EQ(store().state(), ModelState::failed(ModelError::hashMismatch()));
    // A mismatch deletes the partial file and logs the digest that was actually computed.
    EXPECT_FALSE(fs::exists(at_.partialFile()));
    EXPECT_EQ(store().readyDirectory(), std::nullopt);
    EXPECT_TRUE(loggedContaining("[Tarnovel] model archive hash mismatch: " + digest_));
    EXPECT_TRUE(loggedContaining("[Tarnovel] model install failed: hashMismatch"));
}

// Each of these settings must fail synchronously inside startDownloadIfNeeded; the state is read
// right after the call with no waiting, and the server must never see a request.
TEST_F(ModelStoreTest, ChecksBeforeTheDownloadFailWithoutARequest) {
    struct Case {
        const char* name;
        std::function<ModelStore::Settings(ModelStore::Settings)> adjust;
        ModelError::Kind kind;
    } cases[] = {
        {"placeholder digest",
         [](ModelStore::Settings s) {
             s.expectedSHA256 = std::string(ModelRelease::placeholderSHA256);
             return s;
         },
         ModelError::Kind::notConfigured},
        {"too little space",
         [](ModelStore::Settings s) {
             s.availableCapacity = [] { return std::optional<std::int64_t>(1'000); };
             return s;
         },
         ModelError::Kind::insufficientDiskSpace},
        {"downloads folder cannot be made",
         [this](ModelStore::Settings s) {
             writeFile(root_ / "a-file", "x");
             // A directory cannot be created under a regular file, so making the downloads folder
             // fails with cannotWrite.
             s.locations = ModelLocations{root_ / "a-file" / "Tarnovel"};
             return s;
         },
         ModelError::Kind::cannotWrite},
    };
    serveArchive();
    for (const Case& c : cases) {
        relaunch(c.adjust(settings())).startDownloadIfNeeded();
        ASSERT_TRUE(store().state().is(ModelState::Kind::failed)) << c.name;
        EXPECT_EQ(store().state().error().kind, c.kind) << c.name;
    }
    // After the loop the store holds the cannotWrite case, whose message carries the filesystem's
    // reason.
    EXPECT_EQ(store().state().error().message.empty(), false);
    relaunch(cases[1].adjust(settings())).startDownloadIfNeeded();
    // The error carries the needed size and the 1,000 bytes reported free.
    EXPECT_EQ(store().state(), ModelState::failed(ModelError::insufficientDiskSpace(2'043'261'524, 1'000)));
    EXPECT_TRUE(loggedContaining("[Tarnovel] no model download configured in this build"));
    EXPECT_TRUE(server_.requests().empty());

    // With capacity unknown the download really runs and installs; it is the one request the
    // server receives here.
    capacity_ = std::nullopt;  // an unknown capacity skips the check
    relaunch().startDownloadIfNeeded();
    EXPECT_TRUE(waitFor(ModelState::Kind::ready));
}

TEST_F(ModelStoreTest, StartChangesNothingWhileDownloadingVerifyingOrReady) {
    serveArchive();
    // After 10,000 bytes the server stops sending but keeps the connection open, so the download
    // stays in progress for the checks that follow.
    server_.stallAfter(route, 10'000);
    store().startDownloadIfNeeded();
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsFor(route) == 1; }, 5000));
    const ModelState downloading = store().state();
    // A second start while downloading must send no new request and leave the state unchanged.
    store().startDownloadIfNeeded();
    QTest::qWait(100);
    EXPECT_EQ(requestsFor(route), 1u);
    EXPECT_EQ(store().state(), downloading);

    // Verifying: a partial file found by a refresh.
    relaunch();
    fs::create_directories(at_.downloads());
    writeFile(at_.partialFile(), archive_);
    // A complete archive already in the partial file makes refresh go straight to verifying,
    // without any request.
    store().refresh();
    EXPECT_EQ(store().state(), ModelState::verifying());
    store().startDownloadIfNeeded();
    EXPECT_EQ(store().state(), ModelState::verifying());
    ASSERT_TRUE(waitFor(ModelState::Kind::ready));
    store().startDownloadIfNeeded();
    store().refresh();
    EXPECT_EQ(store().state(), ModelState::ready(release));
    // The only request in the whole test is the stalled one made by the first store.
    EXPECT_EQ(requestsFor(route), 1u);
}

TEST_F(ModelStoreTest, ArchiveWithoutWeightsFailsAndLeavesNoInstall) {
    ModelArchive noWeights;
    noWeights.withWeights = false;
    const auto [bytes, digest] = noWeights.build(root_ / "noweights.aar");
    server_.serve(route, {bytes});
    auto s = settings();
    s.expectedSHA256 = digest;
    relaunch(s).startDownloadIfNeeded();
    ASSERT_TRUE(waitFor(ModelState::Kind::failed));
    // The digest matches but the archive has no model.safetensors. The failure reason names the
    // missing file, the verified archive stays as the partial file, and no installed folder is
    // created.
    EXPECT_EQ(store().state(), ModelState::failed(ModelError::cannotWrite("archive did not contain model.safetensors")));
    EXPECT_TRUE(loggedContaining("[Tarnovel] model install failed: cannotWrite(archive did not contain model.safetensors)"));
    EXPECT_TRUE(fs::exists(at_.partialFile()));
    EXPECT_FALSE(fs::exists(at_.installedFolder()));
}

TEST_F(ModelStoreTest, RelaunchRebuildsTheStateFromDisk) {
    serveArchive();
    store().startDownloadIfNeeded();
    ASSERT_TRUE(waitFor(ModelState::Kind::ready));

    // On a new store, refresh sees the installed folder and is ready synchronously.
    relaunch().refresh();
    EXPECT_EQ(store().state(), ModelState::ready(release)) << "an installed model is ready at once";

    // An archive that arrived but was not installed yet is installed by the refresh.
    fs::remove_all(at_.models());
    fs::create_directories(at_.downloads());
    writeFile(at_.partialFile(), archive_);
    relaunch().refresh();
    EXPECT_EQ(store().state(), ModelState::verifying());
    ASSERT_TRUE(waitFor(ModelState::Kind::ready));

    // Nothing on disk: absent.
    fs::remove_all(at_.supportDirectory);
    relaunch().refresh();
    EXPECT_EQ(store().state(), ModelState::absent());
    EXPECT_EQ(requestsFor(route), 1u);
}

TEST_F(ModelStoreTest, QuitDuringADownloadLeavesResumeDataForTheNextLaunch) {
    serveArchive();
    server_.stallAfter(route, 30'000);
    store().startDownloadIfNeeded();
    // The wait is for exactly 30,000 bytes in the transfer file. Destroying the store at that
    // point must leave the resume record behind.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(at_.transferFile()) && fs::file_size(at_.transferFile()) == 30'000; }, 5000));
    store_.reset();  // quitting
    ASSERT_TRUE(fs::exists(at_.resumeFile()));

    relaunch().refresh();
    // refresh alone does not resume; the state stays absent. Only the start picks up the recorded
    // 30,000 bytes, and the last request asks for the rest.
    EXPECT_EQ(store().state(), ModelState::absent());
    store().startDownloadIfNeeded();
    EXPECT_EQ(store().state(), ModelState::downloading(30'000, ModelRelease::expectedBytes));
    ASSERT_TRUE(waitFor(ModelState::Kind::ready));
    EXPECT_EQ(server_.requests().back().header("range"), "bytes=30000-");
}

TEST_F(ModelStoreTest, RemoveDuringADownloadCancelsItAndDownloadAgainIsNotCancelled) {
    serveArchive();
    server_.stallAfter(route, 10'000);
    store().startDownloadIfNeeded();
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsFor(route) == 1; }, 5000));
    // remove ends the stalled transfer and is absent at once. The start that follows immediately
    // must not be cancelled by that removal, and the cancel must not be logged as a failure.
    store().remove();
    EXPECT_EQ(store().state(), ModelState::absent());
    store().startDownloadIfNeeded();  // Remove and Download Again, at once
    ASSERT_TRUE(waitFor(ModelState::Kind::ready));
    EXPECT_FALSE(loggedContaining("model download failed")) << "a cancel is not a failure";

    // Removing while ready deletes everything and stays absent.
    store().remove();
    QTest::qWait(200);
    EXPECT_EQ(store().state(), ModelState::absent());
    EXPECT_EQ(store().readyDirectory(), std::nullopt);
    EXPECT_FALSE(fs::exists(at_.models()));
    EXPECT_FALSE(fs::exists(at_.downloads()));

    // Download Again after the removal: no folder is offered until the new install is ready.
    store().startDownloadIfNeeded();
    EXPECT_TRUE(store().state().is(ModelState::Kind::downloading));
    // While the new download runs, no ready directory is offered, even though a model was
    // installed before the removal.
    EXPECT_EQ(store().readyDirectory(), std::nullopt);
    ASSERT_TRUE(waitFor(ModelState::Kind::ready));
    EXPECT_EQ(store().readyDirectory(), at_.installedFolder());
}

TEST_F(ModelStoreTest, RemoveDuringAnInstallIgnoresItsResult) {
    fs::create_directories(at_.downloads());
    writeFile(at_.partialFile(), archive_);
    store().refresh();
    EXPECT_EQ(store().state(), ModelState::verifying());
    // remove during verifying: the install's result, arriving later, is ignored. The state stays
    // absent and no installed folder appears.
    store().remove();
    EXPECT_EQ(store().state(), ModelState::absent());
    QTest::qWait(300);
    EXPECT_EQ(store().state(), ModelState::absent()) << "the stopped install does not come back as ready";
    EXPECT_FALSE(fs::exists(at_.installedFolder()));
}

TEST_F(ModelStoreTest, RefreshAfterAFailure) {
    store().startDownloadIfNeeded();  // nothing served: HTTP 404
    ASSERT_TRUE(waitFor(ModelState::Kind::failed));
    // With nothing on disk, refresh clears a failure back to absent.
    store().refresh();
    EXPECT_EQ(store().state(), ModelState::absent()) << "the failure is no longer shown";

    store().startDownloadIfNeeded();
    ASSERT_TRUE(waitFor(ModelState::Kind::failed));
    // A complete archive put in place after a failure is picked up by refresh and verified.
    writeFile(at_.partialFile(), archive_);
    store().refresh();
    EXPECT_EQ(store().state(), ModelState::verifying());
    EXPECT_TRUE(waitFor(ModelState::Kind::ready));
}

TEST_F(ModelStoreTest, WithoutALengthTheTotalIsTheReleaseSizeAndProgressComesEvery4MiB) {
    ModelArchive big;
    big.weights = testing::randomBytes(9 * 1024 * 1024, 11);
    const auto [bytes, digest] = big.build(root_ / "big.aar");
    // The last field set to false serves the body with no declared length, so the total reported
    // must stay the release's expected size.
    LoopbackHttpServer::Resource resource{bytes, "\"v1\"", "", 200, false};
    resource.bytesPerSecond = 8 * 1024 * 1024;  // a report every half second: the time bound does not thin them
    server_.serve(route, resource);
    auto s = settings();
    s.expectedSHA256 = digest;
    relaunch(s).startDownloadIfNeeded();
    ASSERT_TRUE(waitFor(ModelState::Kind::ready));
    std::vector<std::int64_t> received;
    for (const auto& state : states_) {
        if (!state.is(ModelState::Kind::downloading)) continue;
        EXPECT_EQ(state.download().total, ModelRelease::expectedBytes);
        received.push_back(state.download().received);
    }
    // The start and a report at each 4 MiB passed; on a busy machine the bytes may arrive in
    // a burst, and the time bound then thins a report out, never adds one.
    ASSERT_GE(received.size(), 2u) << "the start and at least one report";
    // The archive is a little over 9 MiB, so it passes two 4 MiB marks. That allows at most the
    // start plus two reports, each gap at least 4 MiB.
    ASSERT_LE(received.size(), 3u) << "no report before 4 MiB more arrived";
    for (std::size_t i = 1; i < received.size(); ++i)
        EXPECT_GE(received[i] - received[i - 1], 4 * 1024 * 1024) << i;
}

TEST_F(ModelStoreTest, ABodyPastTheReleaseSizeStopsThereAndKeepsNoResumeData) {
    // Without a declared length the body would go on; the bound is the release's size.
    server_.serve(route, {testing::randomBytes(400'000, 5), "\"v1\"", "", 200, false});
    auto s = settings();
    // The cap is 100,000 bytes while 400,000 are served. Going past it fails as a network error
    // and keeps neither a resume record nor a partial file.
    s.releaseBytes = 100'000;
    relaunch(s).startDownloadIfNeeded();
    ASSERT_TRUE(waitFor(ModelState::Kind::failed));
    EXPECT_EQ(store().state().error().kind, ModelError::Kind::network) << store().state().description();
    EXPECT_FALSE(fs::exists(at_.resumeFile()));
    EXPECT_FALSE(fs::exists(at_.partialFile()));
    // A transfer file may remain, but it holds at most the cap plus 65,536 bytes.
    if (fs::exists(at_.transferFile())) EXPECT_LE(fs::file_size(at_.transferFile()), 100'000u + 65'536u);
}

TEST_F(ModelStoreTest, AnAnswerThatSaysNotNowKeepsTheBytesForTryAgain) {
    serveArchive();
    server_.cutAfter(route, 50'000);
    store().startDownloadIfNeeded();
    ASSERT_TRUE(waitFor(ModelState::Kind::failed));

    // The resume is answered with 503. That fails with the status, and the 50,000 bytes already
    // kept and their record survive for the next try.
    server_.serve(route, {archive_, "\"v1\"", "", 503});
    store().tryAgain();
    ASSERT_TRUE(waitFor(ModelState::Kind::failed));
    EXPECT_EQ(store().state(), ModelState::failed(ModelError::network("HTTP 503")));
    EXPECT_EQ(fs::file_size(at_.transferFile()), 50'000u);
    ASSERT_TRUE(fs::exists(at_.resumeFile()));

    serveArchive();
    store().tryAgain();
    ASSERT_TRUE(waitFor(ModelState::Kind::ready));
    EXPECT_EQ(server_.requests().back().header("range"), "bytes=50000-");
    // After a finished install the resume record is gone.
    EXPECT_FALSE(fs::exists(at_.resumeFile()));
}

TEST_F(ModelStoreTest, TryAgainInstallsACompleteArchiveOnDiskBeforeDownloading) {
    store().startDownloadIfNeeded();  // nothing served: HTTP 404
    ASSERT_TRUE(waitFor(ModelState::Kind::failed));
    // What an install that failed for want of space leaves: the whole archive.
    writeFile(at_.partialFile(), archive_);
    // tryAgain checks the disk before downloading. A complete archive goes straight to verifying,
    // so the 404 stays the only request.
    store().tryAgain();
    EXPECT_EQ(store().state(), ModelState::verifying());
    ASSERT_TRUE(waitFor(ModelState::Kind::ready));
    EXPECT_EQ(requestsFor(route), 1u) << "nothing downloaded again";
    EXPECT_EQ(readFile(at_.installedFolder() / "model.safetensors"), ModelArchive{}.weights);
}

TEST_F(ModelStoreTest, AStartWithThisReleaseInstalledRemovesWhatAStoppedInstallLeft) {
    serveArchive();
    store().startDownloadIfNeeded();
    ASSERT_TRUE(waitFor(ModelState::Kind::ready));
    // An install stopped right after its manifest: the archive and the old release are still there.
    writeFile(at_.partialFile(), archive_);
    // The resume record is JSON with offset, validator and total fields.
    writeFile(at_.resumeFile(), R"({"offset": 5, "validator": "x", "total": -1})");
    writeFile(at_.transferFile(), "bytes");
    fs::create_directories(at_.stagingFolder() / "nested");
    fs::create_directories(at_.models() / "r08-old-release");
    writeFile(at_.models() / "r08-old-release" / "model.safetensors", "old weights");

    // With this release installed, refresh removes what is left over: the partial file, the resume
    // record, the transfer file, the staging folder and the folder of any other release. The
    // installed weights stay in place.
    relaunch().refresh();
    EXPECT_EQ(store().state(), ModelState::ready(release));
    for (const fs::path& left : {at_.partialFile(), at_.resumeFile(), at_.transferFile(), at_.stagingFolder(),
                                 at_.models() / "r08-old-release"})
        EXPECT_FALSE(fs::exists(left)) << left;
    EXPECT_EQ(readFile(at_.installedFolder() / "model.safetensors"), ModelArchive{}.weights);
}

}  // namespace
}  // namespace tarnovel
