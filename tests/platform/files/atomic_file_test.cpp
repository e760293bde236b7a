/*
 * Tests AtomicFile against a real temporary folder. renameNoReplace must refuse to move a folder
 * onto one that already exists, throwing a system_error with EEXIST and leaving the source
 * untouched, yet succeed onto a new name. write must replace a file's whole content and leave no
 * temporary beside it, read must honour its size bound, and write must throw when the parent
 * folder is missing. Folder supplies a fresh mkdtemp directory per test, and readFile reads a file
 * back byte for byte.
 */
#include "platform/files/atomic_file.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace tarnovel::platform {
namespace {

namespace fs = std::filesystem;

// Owns one unique temporary directory and removes it with everything inside when destroyed, so a
// test may leave files behind.
class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "tarnovel-atomic-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern lives in a
        // mutable std::string whose data() is passed.
        path_ = ::mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(AtomicFile, RenameNeverReplacesAnExistingFolder) {
    Folder root;
    fs::create_directories(root / "staging");
    std::ofstream(root / "staging" / "model.safetensors", std::ios::binary) << "new";
    fs::create_directories(root / "installed");  // empty: a plain rename would replace it
    try {
        // This call must throw; reaching ADD_FAILURE means the empty target folder was
        // overwritten.
        AtomicFile::renameNoReplace(root / "staging", root / "installed");
        ADD_FAILURE() << "replaced an existing folder";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EEXIST);
    }
    // The refused rename moved nothing: the source still holds its file.
    EXPECT_TRUE(fs::exists(root / "staging" / "model.safetensors"));
    // Onto a name that does not exist yet, the same call succeeds and the file arrives with its
    // content.
    AtomicFile::renameNoReplace(root / "staging", root / "fresh");
    EXPECT_EQ(readFile(root / "fresh" / "model.safetensors"), "new");
}

// A write replaces the whole file and leaves no temporary beside it; a read is bounded.
TEST(AtomicFile, WriteReplacesTheWholeFileAndReadKeepsToItsBound) {
    Folder root;
    const fs::path file = root / "record";
    AtomicFile::write(file, "a longer first text");
    // The second text is shorter, so reading back exactly "short" shows the file was replaced
    // whole rather than overwritten in place, which would leave the tail of the first text.
    AtomicFile::write(file, "short");
    EXPECT_EQ(readFile(file), "short");
    // Exactly one entry remains in the folder, so neither write left a temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(AtomicFile::read(file, 5), "short");
    // The bound is inclusive: the 5-byte file reads whole with bound 5, and bound 4 gives nullopt
    // rather than a truncated prefix.
    EXPECT_EQ(AtomicFile::read(file, 4), std::nullopt);
    EXPECT_EQ(AtomicFile::read(root / "absent", 100), std::nullopt);
    // A missing parent folder is not created; write throws instead.
    EXPECT_THROW(AtomicFile::write(root / "no-folder" / "record", "x"), std::system_error);
}

}  // namespace
}  // namespace tarnovel::platform
