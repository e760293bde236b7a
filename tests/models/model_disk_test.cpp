/*
 * Tests ModelDisk on real folders under the temporary root from testing::ModelFolderTest, whose
 * at_ names the support, downloads, models, staging and installed locations. installedVersion
 * reads the current release folder's manifest and compares the weights' size against it. It
 * removes an install only on a readable size mismatch. sha256 is checked against fixed digests and
 * against OpenSSL. verifyAndInstallOnDisk is driven from a partial download. Each test checks the
 * error raised and which of the partial file, the staging folder, the installed folder and other
 * releases remain afterwards.
 */
#include "models/model_disk.hpp"
#include "models/model_error.hpp"
#include "models/model_manifest.hpp"
#include "models/model_release.hpp"
#include "model_test_support.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <functional>

namespace tarnovel {
namespace {

namespace fs = std::filesystem;
using testing::ModelArchive;
using testing::readFile;
using testing::writeFile;

// The version every manifest and installed folder is compared against.
const std::string release(ModelRelease::version);

// Only the version and the byte count vary between callers; the digest and the install time are
// fixed.
std::string manifestFor(std::int64_t bytes, const std::string& version = release) {
    return ModelManifest{version, std::string(64, 'c'), bytes, ModelManifest::Time(std::chrono::seconds(1797396668))}
        .encode();
}

// Sorted, because directory_iterator gives no fixed order, so the lists can be compared with ==.
std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class InstalledVersionTest : public testing::ModelFolderTest {
protected:
    fs::path folder() const { return at_.installedFolder(); }
    // Lays the folder out by hand without unpacking. A nullopt manifest leaves manifest.json out,
    // and the default size of 1000 matches manifestFor(1000).
    void install(const std::optional<std::string>& manifest, std::size_t modelSize = 1000) {
        fs::create_directories(folder());
        if (manifest) writeFile(folder() / "manifest.json", *manifest);
        writeFile(folder() / "model.safetensors", std::string(modelSize, 'w'));
    }
};

// Each case starts from an empty support directory. Unlike the size failures below, a bad manifest
// yields nullopt, logs nothing and leaves the weights in place.
TEST_F(InstalledVersionTest, ManifestFailuresReturnNoneSilentlyAndDeleteNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> manifest;
    } cases[] = {
        {"no manifest", std::nullopt},
        {"not JSON", "{ this is not json"},
        {"another release", manifestFor(1000, "r08-1p5b-4bit-0")},
        {"missing bytes", R"({"version":"r09-1p5b-4bit-1","sha256":"c","installedAt":"2026-12-16T04:51:08Z"})"},
        {"missing version", R"({"bytes":1000,"sha256":"c","installedAt":"2026-12-16T04:51:08Z"})"},
        {"missing sha256", R"({"version":"r09-1p5b-4bit-1","bytes":1000,"installedAt":"2026-12-16T04:51:08Z"})"},
        {"missing date", R"({"version":"r09-1p5b-4bit-1","sha256":"c","bytes":1000})"},
    };
    for (const Case& c : cases) {
        fs::remove_all(at_.supportDirectory);
        install(c.manifest);
        EXPECT_EQ(ModelDisk::installedVersion(at_), std::nullopt) << c.name;
        EXPECT_TRUE(fs::exists(folder() / "model.safetensors")) << c.name;
    }
    // The streamed front() runs only when the expectation fails, that is, only when a line exists.
    EXPECT_TRUE(logged().empty()) << logged().front();
}

TEST_F(InstalledVersionTest, MatchingSizeIsInstalled) {
    install(manifestFor(1000));
    EXPECT_EQ(ModelDisk::installedVersion(at_), release);
    EXPECT_TRUE(logged().empty());
}

// Each damaged case keeps a manifest that claims 1000 bytes. A readable size that differs,
// including a missing file or a folder, removes the install. An unreadable size keeps it. Every
// case logs exactly one line.
TEST_F(InstalledVersionTest, SizeCheck) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& model)> damage;
        bool removed;
        const char* log;
    } cases[] = {
        {"other size", [](const fs::path& m) { writeFile(m, "short"); }, true,
         "[Tarnovel] model r09-1p5b-4bit-1 failed the size check (5 vs 1000), removing"},
        {"missing", [](const fs::path& m) { fs::remove(m); }, true,
         "[Tarnovel] model r09-1p5b-4bit-1 failed the size check (nil vs 1000), removing"},
        {"a folder", [](const fs::path& m) { fs::remove(m); fs::create_directory(m); }, true, "failed the size check"},
        // A size that cannot be read is not a mismatch: the install stays.
        {"unreadable (link loop)",
         [](const fs::path& m) {
             fs::remove(m);
             // A link to itself cannot be resolved, so the size cannot be read.
             fs::create_symlink(m, m);
         },
         false, "[Tarnovel] model r09-1p5b-4bit-1 size could not be read"},
    };
    for (const Case& c : cases) {
        fs::remove_all(at_.supportDirectory);
        install(manifestFor(1000));
        c.damage(folder() / "model.safetensors");
        {
            // Under the logger's mutex, drops the lines from earlier cases so that only this
            // call's line is counted.
            std::lock_guard lock(logMutex_);
            lines_.clear();
        }
        EXPECT_EQ(ModelDisk::installedVersion(at_), std::nullopt) << c.name;
        EXPECT_EQ(fs::exists(folder() / "manifest.json"), !c.removed) << c.name;
        ASSERT_EQ(logged().size(), 1u) << c.name;
        EXPECT_NE(logged()[0].find(c.log), std::string::npos) << logged()[0];
    }
}

// An older release folder with consistent sizes is ignored; only the folder named for release is
// read.
TEST_F(InstalledVersionTest, OnlyTheCurrentReleaseFolderCounts) {
    fs::create_directories(at_.models() / "r08-1p5b-4bit-0");
    writeFile(at_.models() / "r08-1p5b-4bit-0" / "manifest.json", manifestFor(10, "r08-1p5b-4bit-0"));
    writeFile(at_.models() / "r08-1p5b-4bit-0" / "model.safetensors", std::string(10, 'w'));
    EXPECT_EQ(ModelDisk::installedVersion(at_), std::nullopt);
}

TEST(ModelDiskDigest, Sha256InPiecesMatchesKnownDigests) {
    const fs::path file = fs::temp_directory_path() / ("tarnovel-digest-" + std::to_string(::getpid()));
    struct Case {
        std::string content;
        std::string digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const Case& c : cases) {
        writeFile(file, c.content);
        EXPECT_EQ(ModelDisk::sha256(file), c.digest);
    }
    // Larger than two 4 MiB reads.
    const std::string big = testing::randomBytes(9 * 1024 * 1024 + 17, 3);
    writeFile(file, big);
    unsigned char expected[SHA256_DIGEST_LENGTH];
    // OpenSSL's one-shot SHA256 over the whole buffer gives the reference value.
    SHA256(reinterpret_cast<const unsigned char*>(big.data()), big.size(), expected);
    std::string hex;
    for (unsigned char b : expected) {
        char two[3];
        // %02x keeps leading zeros, so each byte becomes two lowercase characters, as sha256
        // returns them.
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    EXPECT_EQ(ModelDisk::sha256(file), hex);
    fs::remove(file);
    // Once the file is gone, sha256 throws std::system_error rather than returning a value.
    EXPECT_THROW(ModelDisk::sha256(file), std::system_error);
}

using CapacityTest = testing::ModelFolderTest;

// availableCapacity creates the support directory before it queries the volume.
TEST_F(CapacityTest, AvailableCapacityIsReportedForTheVolume) {
    const auto capacity = ModelDisk::availableCapacity(at_);
    ASSERT_TRUE(capacity.has_value());
    EXPECT_GT(*capacity, 0);
    EXPECT_TRUE(fs::is_directory(at_.supportDirectory)) << "the folder is created first";
}

class InstallTest : public testing::ModelFolderTest {
protected:
    // Puts an archive in place as the partial file and returns its digest.
    std::string placePartial(const ModelArchive& archive) {
        fs::create_directories(at_.downloads());
        archive.write(at_.partialFile());
        // The digest is taken from the file as written, so callers get the matching value.
        return ModelDisk::sha256(at_.partialFile());
    }
    std::string placePartialBytes(const std::string& bytes) {
        fs::create_directories(at_.downloads());
        writeFile(at_.partialFile(), bytes);
        return ModelDisk::sha256(at_.partialFile());
    }
};

TEST_F(InstallTest, InstallsWithManifestAndLeavesOnlyThisRelease) {
    const ModelArchive archive;
    const std::string digest = placePartial(archive);
    writeFile(at_.resumeFile(), "{}");
    // Earlier state: an older release, a stray file, a hidden file, a broken install of this
    // release and a leftover staging folder.
    fs::create_directories(at_.models() / "r08-1p5b-4bit-0");
    writeFile(at_.models() / "stray.txt", "x");
    writeFile(at_.models() / ".hidden", "x");
    fs::create_directories(at_.installedFolder());
    writeFile(at_.installedFolder() / "old.bin", "old");
    fs::create_directories(at_.stagingFolder() / "junk");

    // Floored because the manifest time is compared at whole seconds.
    const auto before = std::chrono::system_clock::now();
    ModelDisk::verifyAndInstallOnDisk(at_, digest);

    // Only the release folder remains: the older release, the stray file, the hidden file and the
    // leftover staging folder are all removed.
    EXPECT_EQ(entriesOf(at_.models()), std::vector<std::string>{release});
    EXPECT_EQ(entriesOf(at_.installedFolder()),
              (std::vector<std::string>{"config.json", "extra", "manifest.json", "model.safetensors", "tokenizer.json"}));
    EXPECT_EQ(readFile(at_.installedFolder() / "model.safetensors"), archive.weights);
    const auto manifest = ModelManifest::decode(readFile(at_.installedFolder() / "manifest.json"));
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->version, release);
    EXPECT_EQ(manifest->sha256, digest);
    EXPECT_EQ(manifest->bytes, static_cast<std::int64_t>(archive.weights.size())) << "the weights, not the archive";
    EXPECT_GE(manifest->installedAt, std::chrono::floor<std::chrono::seconds>(before));
    EXPECT_FALSE(fs::exists(at_.partialFile()));
    EXPECT_FALSE(fs::exists(at_.resumeFile()));
    EXPECT_FALSE(fs::exists(at_.stagingFolder()));
    EXPECT_TRUE(fs::is_directory(at_.downloads())) << "the downloads folder itself stays";
    EXPECT_EQ(ModelDisk::installedVersion(at_), release);
}

// The digest comparison is exact. An all-'f' digest and the uppercase form of the right digest
// both fail with hashMismatch. Each failure deletes the partial download.
TEST_F(InstallTest, DigestMustMatchExactly) {
    const std::string digest = placePartial(ModelArchive{});
    std::string upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    for (const std::string& expected : {std::string(64, 'f'), upper}) {
        placePartial(ModelArchive{});
        try {
            ModelDisk::verifyAndInstallOnDisk(at_, expected);
            ADD_FAILURE() << "installed with digest " << expected;
        } catch (const ModelError& e) {
            EXPECT_EQ(e, ModelError::hashMismatch());
        }
        EXPECT_FALSE(fs::exists(at_.partialFile())) << "a corrupt download is discarded";
        EXPECT_FALSE(fs::exists(at_.stagingFolder()));
        EXPECT_FALSE(fs::exists(at_.installedFolder()));
    }
    // The log names the digest actually computed.
    EXPECT_TRUE(loggedContaining("[Tarnovel] model archive hash mismatch: " + digest));
}

// Unlike a digest mismatch, these failures keep the partial file. Each is reported as cannotWrite
// with its own message, and no staging or installed folder is left behind.
TEST_F(InstallTest, ArchiveFailuresKeepThePartialFileAndLeaveNoInstall) {
    ModelArchive noWeights;
    noWeights.withWeights = false;
    ModelArchive lzfse;
    lzfse.algorithm = 'e';
    const fs::path scratch = root_ / "scratch.aar";
    // A complete archive, later cut to two thirds for the truncated case.
    const std::string whole = ModelArchive{}.build(scratch).first;
    std::string escaping;
    {
        // An archive whose second entry points two levels up, to check that unpacking refuses it.
        testing::TestArchiveWriter writer(scratch, {'z', 4096});
        writer.file("model.safetensors", "weights");
        writer.file("../../escaped.txt", "out");
    }
    escaping = readFile(scratch);

    struct Case {
        const char* name;
        std::function<std::string()> place;
        std::string message;
    } cases[] = {
        {"no model.safetensors", [&] { return placePartial(noWeights); }, "archive did not contain model.safetensors"},
        {"truncated", [&] { return placePartialBytes(whole.substr(0, whole.size() * 2 / 3)); }, "archive is truncated"},
        {"entry with ..", [&] { return placePartialBytes(escaping); },
         "archive entry \"../../escaped.txt\" refused: \"..\" in the path"},
        {"unknown algorithm", [&] { return placePartial(lzfse); }, "archive is not a readable Apple Archive"},
        {"not an archive", [&] { return placePartialBytes("PK\x03\x04 a zip file"); },
         "archive is not a readable Apple Archive"},
        {"no entries inside", [&] { return placePartialBytes(std::string("pbzz\0\0\0\0\0\0\x10\0", 12) +
                                                               std::string("\0\0\0\0\0\0\0\x05\0\0\0\0\0\0\0\x05hello", 21)); },
         "cannot decode archive"},
    };
    // An older release folder that no failure may touch.
    fs::create_directories(at_.models() / "r08-1p5b-4bit-0");
    for (const Case& c : cases) {
        const std::string digest = c.place();
        try {
            ModelDisk::verifyAndInstallOnDisk(at_, digest);
            ADD_FAILURE() << c.name << ": installed";
        } catch (const ModelError& e) {
            EXPECT_EQ(e, ModelError::cannotWrite(c.message)) << c.name << ": " << e.description();
        }
        EXPECT_TRUE(fs::exists(at_.partialFile())) << c.name;
        EXPECT_FALSE(fs::exists(at_.stagingFolder())) << c.name;
        EXPECT_FALSE(fs::exists(at_.installedFolder())) << c.name;
        EXPECT_TRUE(fs::exists(at_.models() / "r08-1p5b-4bit-0")) << c.name << ": nothing else is removed";
        // Neither place the refused entry could reach has been written.
        EXPECT_FALSE(fs::exists(at_.downloads() / "escaped.txt"));
        EXPECT_FALSE(fs::exists(root_ / "escaped.txt"));
    }
}

// An archive larger unpacked than the release allows is refused while it is being unpacked,
// whether its digest matches or not, so a wrong download never fills the disk.
TEST_F(InstallTest, UnpackingStopsAtTheReleasesBound) {
    ModelArchive big;
    big.weights = testing::randomBytes(600'000, 7);
    // The weights alone, at 600,000 bytes, exceed this bound threefold.
    const std::int64_t bound = 200'000;
    const std::string tooBig = "archive unpacks to more than 200000 bytes";

    // The unpacking itself stops at the bound: what it wrote stays within it.
    const fs::path into = root_ / "into";
    fs::create_directories(into);
    big.write(root_ / "big.aar");
    try {
        ModelDisk::expand(root_ / "big.aar", into, {}, bound);
        ADD_FAILURE() << "unpacked past the bound";
    } catch (const ModelError& e) {
        EXPECT_EQ(e, ModelError::cannotWrite(tooBig)) << e.description();
    }
    // Sums the regular files that were unpacked to show that writing stopped within the bound.
    std::uintmax_t written = 0;
    for (const auto& entry : fs::recursive_directory_iterator(into))
        if (entry.is_regular_file()) written += entry.file_size();
    EXPECT_LE(written, static_cast<std::uintmax_t>(bound));

    struct Case {
        const char* name;
        bool rightDigest;
        ModelError error;
        bool partialKept;
    } cases[] = {
        {"wrong digest", false, ModelError::hashMismatch(), false},
        {"right digest", true, ModelError::cannotWrite(tooBig), true},
    };
    // With a wrong digest, the error is hashMismatch and the partial file is deleted. With the
    // right digest, the error is the bound error and the partial file is kept for another try.
    for (const Case& c : cases) {
        const std::string digest = placePartial(big);
        try {
            ModelDisk::verifyAndInstallOnDisk(at_, c.rightDigest ? digest : std::string(64, 'f'), {}, bound);
            ADD_FAILURE() << c.name << ": installed";
        } catch (const ModelError& e) {
            EXPECT_EQ(e, c.error) << c.name << ": " << e.description();
        }
        EXPECT_EQ(fs::exists(at_.partialFile()), c.partialKept) << c.name;
        EXPECT_FALSE(fs::exists(at_.stagingFolder())) << c.name;
        EXPECT_FALSE(fs::exists(at_.installedFolder())) << c.name;
    }

    // Within the bound the same archive installs.
    const std::string digest = placePartial(big);
    // 700,000 leaves room for the 600,000 bytes of weights and the other files.
    ModelDisk::verifyAndInstallOnDisk(at_, digest, {}, 700'000);
    EXPECT_EQ(ModelDisk::installedVersion(at_), release);
}

TEST_F(InstallTest, MissingPartialFileRaisesTheFileSystemError) {
    // A missing partial file surfaces as the file-system error, not as a ModelError.
    EXPECT_THROW(ModelDisk::verifyAndInstallOnDisk(at_, std::string(64, 'a')), std::system_error);
}

// The weights exist, but there is no manifest, so installedVersion reports nothing until the
// install runs again from the partial file.
TEST_F(InstallTest, InterruptedInstallIsRepeatedFromThePartialFile) {
    const ModelArchive archive;
    const std::string digest = placePartial(archive);
    // As left by a stop after the rename and before the manifest.
    fs::create_directories(at_.installedFolder());
    writeFile(at_.installedFolder() / "model.safetensors", archive.weights);
    EXPECT_EQ(ModelDisk::installedVersion(at_), std::nullopt);
    ModelDisk::verifyAndInstallOnDisk(at_, digest);
    EXPECT_EQ(ModelDisk::installedVersion(at_), release);
}

TEST_F(InstallTest, StopRequestEndsTheInstallWithoutInstalling) {
    const std::string digest = placePartial(ModelArchive{});
    std::stop_source stop;
    // Stop is requested before the call, so the install ends at its first stop check, with no
    // install made and the download kept.
    stop.request_stop();
    EXPECT_THROW(ModelDisk::verifyAndInstallOnDisk(at_, digest, stop.get_token()), ModelError);
    EXPECT_FALSE(fs::exists(at_.installedFolder()));
    EXPECT_TRUE(fs::exists(at_.partialFile()));
}

}  // namespace
}  // namespace tarnovel
