/*
 * Unit tests for the plain value types of the model store. They cover equality of ModelState and
 * ModelError cases, the JSON text of ModelManifest, the name and address of the release archive,
 * and the paths ModelLocations derives from a support folder. Each test builds values directly and
 * compares them, with no fixture folder. Only the location test reads the environment, and it
 * needs XDG_DATA_HOME set.
 */
#include "models/model_locations.hpp"
#include "models/model_manifest.hpp"
#include "models/model_release.hpp"
#include "models/model_state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace tarnovel {
namespace {

TEST(ModelState, EqualityIsByCaseAndPayload) {
    const ModelState a = ModelState::downloading(5, 10);
    EXPECT_EQ(a, ModelState::downloading(5, 10));
    // Both counters are part of the payload: changing either argument makes the states unequal.
    EXPECT_NE(a, ModelState::downloading(6, 10));
    EXPECT_NE(a, ModelState::downloading(5, 11));
    EXPECT_EQ(ModelState::ready("r1"), ModelState::ready("r1"));
    EXPECT_NE(ModelState::ready("r1"), ModelState::ready("r2"));
    EXPECT_EQ(ModelState::failed(ModelError::network("x")), ModelState::failed(ModelError::network("x")));
    EXPECT_NE(ModelState::failed(ModelError::network("x")), ModelState::failed(ModelError::network("y")));
    // Errors compare by case first, so the same text under network and under cannotWrite is still
    // unequal.
    EXPECT_NE(ModelState::failed(ModelError::network("x")), ModelState::failed(ModelError::cannotWrite("x")));
    // A default-constructed state is the absent case.
    EXPECT_EQ(ModelState(), ModelState::absent());
    EXPECT_NE(ModelState::absent(), ModelState::verifying());
    EXPECT_EQ(ModelState::downloading(0, 0).download().total, 1) << "the total is never below 1";
    // A negative total is raised to 1 in the same way as a zero total.
    EXPECT_EQ(ModelState::downloading(0, -1).download().total, 1);
}

TEST(ModelError, PayloadOfItsOwnCaseCounts) {
    EXPECT_EQ(ModelError::insufficientDiskSpace(10, 3), ModelError::insufficientDiskSpace(10, 3));
    EXPECT_NE(ModelError::insufficientDiskSpace(10, 3), ModelError::insufficientDiskSpace(10, 4));
    EXPECT_EQ(ModelError::hashMismatch(), ModelError::hashMismatch());
    EXPECT_NE(ModelError::hashMismatch(), ModelError::notConfigured());
    // description() writes the case name and then its payload in parentheses, labelling the
    // numeric fields.
    EXPECT_EQ(ModelError::cannotWrite("disk").description(), "cannotWrite(disk)");
    EXPECT_EQ(ModelError::insufficientDiskSpace(10, 3).description(), "insufficientDiskSpace(needed: 10, available: 3)");
}

TEST(ModelManifest, EncodesSortedPrettyJsonInUtc) {
    // The digest is a repeated letter rather than a real hash; encode writes it back as given.
    const ModelManifest manifest{"r09-1p5b-4bit-1", std::string(64, 'a'), 815'000'123,
                                 ModelManifest::Time(std::chrono::seconds(1797396668))};
    EXPECT_EQ(manifest.encode(),
              "{\n"
              "  \"bytes\": 815000123,\n"
              "  \"installedAt\": \"2026-12-16T04:51:08Z\",\n"
              "  \"sha256\": \"" + std::string(64, 'a') + "\",\n"
              "  \"version\": \"r09-1p5b-4bit-1\"\n"
              "}\n");
    // Round trip: decoding the encoded text gives a manifest equal to the original.
    EXPECT_EQ(ModelManifest::decode(manifest.encode()), manifest);

    // A year before 1000 is still written with four digits, so it reads back.
    const ModelManifest early{"v", "s", 1, ModelManifest::Time(std::chrono::seconds(-61'340'000'000))};
    EXPECT_EQ(ModelManifest::decode(early.encode()), early) << early.encode();
}

TEST(ModelManifest, DecodingRequiresAllFourKeysAndADate) {
    const auto t = ModelManifest::Time(std::chrono::seconds(1797396668));
    // decodes says whether decode must return a value; every value that is returned must also
    // carry the instant t.
    struct Case {
        const char* json;
        bool decodes;
    } cases[] = {
        {R"({"version":"v","sha256":"s","bytes":1,"installedAt":"2026-12-16T04:51:08Z"})", true},
        {R"({"version":"v","sha256":"s","bytes":1,"installedAt":"2026-12-16T06:51:08+02:00","extra":[1]})", true},
        {R"({"version":"v","sha256":"s","bytes":1,"installedAt":"2026-12-16T04:51:08.250Z"})", true},
        {R"({"sha256":"s","bytes":1,"installedAt":"2026-12-16T04:51:08Z"})", false},
        {R"({"version":"v","bytes":1,"installedAt":"2026-12-16T04:51:08Z"})", false},
        {R"({"version":"v","sha256":"s","installedAt":"2026-12-16T04:51:08Z"})", false},
        {R"({"version":"v","sha256":"s","bytes":1})", false},
        {R"({"version":"v","sha256":"s","bytes":"1","installedAt":"2026-12-16T04:51:08Z"})", false},
        {R"({"version":"v","sha256":"s","bytes":1.5,"installedAt":"2026-12-16T04:51:08Z"})", false},
        {R"({"version":"v","sha256":"s","bytes":1,"installedAt":"16.12.2026"})", false},
        {R"({"version":"v","sha256":"s","bytes":1,"installedAt":"2026-12-16T04:51:08"})", false},
        {R"({"version":"v","sha256":"s","bytes":1,"installedAt":"2026-13-16T04:51:08Z"})", false},
        // Signs and spaces in a number are not ISO 8601.
        {R"({"version":"v","sha256":"s","bytes":1,"installedAt":"+026-12-16T04:51:08Z"})", false},
        {R"({"version":"v","sha256":"s","bytes":1,"installedAt":"2026- 1-16T04:51:08Z"})", false},
        {R"({"version":"v","sha256":"s","bytes":1,"installedAt":"2026-12-16T06:51:08++2:00"})", false},
        {"not json", false},
        {"[]", false},
        {"", false},
    };
    // Accepted inputs include an offset other than Z, unknown extra keys and fractional seconds.
    // Rejected inputs lack a key, give bytes as a string or a fraction, give no zone, or have a
    // month out of range.
    for (const Case& c : cases) {
        const auto manifest = ModelManifest::decode(c.json);
        EXPECT_EQ(manifest.has_value(), c.decodes) << c.json;
        if (manifest) {
            // Flooring to whole seconds drops the .250 fraction. The +02:00 case shows a clock two
            // hours ahead, which is the same instant as 04:51:08Z. So every accepted case compares
            // equal to t.
            EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(manifest->installedAt), t) << c.json;
        }
    }
}

TEST(ModelRelease, NamesTheArchiveAndItsAddress) {
    EXPECT_EQ(ModelRelease::archiveFileName(), "r09-1p5b-4bit-1.aar");
    const std::string url = ModelRelease::downloadURL();
    // The URL must be https and end in the archive file name.
    EXPECT_TRUE(url.starts_with("https://")) << url;
    EXPECT_TRUE(url.ends_with("/r09-1p5b-4bit-1.aar")) << url;
    // A doubled slash before the name would show that a slash was added to a base that already
    // ended in one.
    EXPECT_EQ(url.find("//r09"), std::string::npos) << "one path component is appended";
    EXPECT_TRUE(std::regex_match(std::string(ModelRelease::expectedSHA256()), std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(ModelRelease::placeholderSHA256, std::string(64, '0'));
}

TEST(ModelLocations, TheStoreKeepsItsFilesInTarnovelUnderXdgDataHome) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // ASSERT ends the test here when the variable is unset, because building a path from a null
    // pointer below is undefined.
    ASSERT_NE(xdg, nullptr) << "the test runs with XDG_DATA_HOME set";
    EXPECT_EQ(ModelLocations::underApplicationFolder().supportDirectory, std::filesystem::path(xdg) / "Tarnovel");
    const ModelLocations at{"/data/Tarnovel"};
    // All four paths hang off the given support directory: the installed model sits under models/,
    // and the partial file, resume file and staging folder sit side by side under downloads/.
    EXPECT_EQ(at.installedFolder(), "/data/Tarnovel/models/r09-1p5b-4bit-1");
    EXPECT_EQ(at.partialFile(), "/data/Tarnovel/downloads/r09-1p5b-4bit-1.partial");
    EXPECT_EQ(at.resumeFile(), "/data/Tarnovel/downloads/r09-1p5b-4bit-1.resume");
    EXPECT_EQ(at.stagingFolder(), "/data/Tarnovel/downloads/r09-1p5b-4bit-1.staging");
}

}  // namespace
}  // namespace tarnovel
