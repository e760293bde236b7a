// Installing onto a disk that fills up, on a small tmpfs mounted in a mount namespace of this
// test's own (skipped where the system allows none).
#include "models/model_disk.hpp"
#include "models/model_error.hpp"
#include "models/model_release.hpp"
#include "models/model_store.hpp"
#include "model_test_support.hpp"
#include "platform/http/loopback_http_server.hpp"
#include "platform/http/resume_record.hpp"

#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace tarnovel {
namespace {

bool privateMounts = false;

void writeProcFile(const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
}

// Before any thread starts: a mount namespace (inside a user namespace unless we are root) whose
// mounts never reach the rest of the system.
bool enterPrivateMountNamespace() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return false;
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        writeProcFile("/proc/self/setgroups", "deny");
        writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

class DiskFullTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!privateMounts) GTEST_SKIP() << "no private mount namespace here";
        root_ = testing::fs::temp_directory_path() / ("tarnovel-disk-full-" + std::to_string(::getpid()));
        testing::fs::create_directories(root_);
        if (::mount("tmpfs", root_.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
        mounted_ = true;
        at_ = ModelLocations{root_ / "Tarnovel"};
    }
    void TearDown() override {
        if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
        std::error_code ignored;
        testing::fs::remove_all(root_, ignored);
    }

    testing::fs::path root_;
    bool mounted_ = false;
    ModelLocations at_;
};

TEST_F(DiskFullTest, AFullDiskIsReportedAsMissingSpaceAndTheStagingFolderIsRemoved) {
    // 1.2 MB of archive on a 2 MiB disk leaves no room to unpack its 1.2 MB of weights.
    testing::ModelArchive archive;
    archive.weights = testing::randomBytes(1'200'000, 3);
    testing::fs::create_directories(at_.downloads());
    archive.write(at_.partialFile());
    const std::string digest = ModelDisk::sha256(at_.partialFile());

    try {
        ModelDisk::verifyAndInstallOnDisk(at_, digest);
        ADD_FAILURE() << "installed on a full disk";
    } catch (const ModelError& e) {
        ASSERT_EQ(e.kind, ModelError::Kind::insufficientDiskSpace) << e.description();
        EXPECT_EQ(e.needed, ModelRelease::maxUnpackedBytes);
        // What is free once the half-unpacked files are gone: the disk less the archive.
        EXPECT_GT(e.available, 400'000);
        EXPECT_LT(e.available, 1'000'000);
    }
    EXPECT_FALSE(testing::fs::exists(at_.stagingFolder()));
    EXPECT_FALSE(testing::fs::exists(at_.installedFolder()));
    EXPECT_TRUE(testing::fs::exists(at_.partialFile())) << "the download is kept for another try";
}

TEST_F(DiskFullTest, AFullDiskDuringTheDownloadSaysSoAndKeepsTheBytesForLater) {
    // 900 KB of archive; a filler leaves about 700 KB of the 2 MiB disk for the download, and
    // room enough to unpack it once the filler is gone.
    testing::ModelArchive archive;
    archive.weights = testing::randomBytes(900'000, 4);
    const auto [bytes, digest] = archive.build(root_ / "fixture.aar");
    const testing::fs::path filler = root_ / "filler";
    testing::writeFile(filler, testing::randomBytes(1'400'000, 5));
    testing::LoopbackHttpServer server;
    server.serve("/m.aar", {bytes});

    ModelStore::Settings settings;
    settings.locations = at_;
    settings.downloadURL = server.url("/m.aar");
    settings.expectedSHA256 = digest;
    std::optional<std::int64_t> capacity = 10'000'000'000;
    settings.availableCapacity = [&] { return capacity; };
    settings.transfer.checkpointBytes = 128 * 1024;
    testing::application();
    auto store = std::make_unique<ModelStore>(settings);
    store->startDownloadIfNeeded();
    capacity = 0;  // what the volume says once it is full
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->state().is(ModelState::Kind::failed); }, 20000));
    EXPECT_EQ(store->state(), ModelState::failed(ModelError::insufficientDiskSpace(ModelRelease::requiredFreeBytes, 0)));
    const auto kept = static_cast<std::int64_t>(testing::fs::file_size(at_.transferFile()));
    EXPECT_GT(kept, 400'000) << "the good bytes stay";
    const auto record = platform::ResumeRecord::decode(testing::readFile(at_.resumeFile()));
    ASSERT_TRUE(record.has_value());
    // The last record written while there was room (the one after the failure may not fit).
    EXPECT_GE(record->offset, kept - 2 * 128 * 1024);

    // Space freed: Try Again goes on from the record and installs.
    testing::fs::remove(filler);
    capacity = 10'000'000'000;
    store->tryAgain();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->state().is(ModelState::Kind::downloading) &&
                                             !store->state().is(ModelState::Kind::verifying); }, 20000));
    EXPECT_EQ(store->state(), ModelState::ready(std::string(ModelRelease::version))) << store->state().description();
    EXPECT_EQ(server.requests().back().header("range"), "bytes=" + std::to_string(record->offset) + "-");
    EXPECT_EQ(testing::readFile(at_.installedFolder() / "model.safetensors"), archive.weights);
}

}  // namespace
}  // namespace tarnovel

int main(int argc, char** argv) {
    tarnovel::privateMounts = tarnovel::enterPrivateMountNamespace();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
