/*
 * Checks BoundedFile::read against each kind of entry it may meet: regular files below, at and
 * over a 16-byte bound, an empty file, a missing name, a symlink to a regular file, a symlink to a
 * device, a folder and a named pipe. Each case pairs a name with a link policy and the expected
 * content or ReadError. Each read must also return within two seconds, so a read that waits on the
 * pipe or keeps reading the device fails the test by time as well as by value.
 */
#include "platform/files/bounded_file.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

namespace tarnovel::platform {
namespace {

namespace fs = std::filesystem;
using BoundedFile::Links;
using BoundedFile::ReadError;

// Owns one unique temporary directory, made with mkdtemp, and removes it recursively when
// destroyed.
class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "tarnovel-files-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Writes in binary mode so the file holds exactly the given bytes.
void writeFile(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

TEST(BoundedFile, ReadsOnlyRegularFilesWithinTheBoundAndNeverBlocks) {
    Folder folder;
    writeFile(folder / "small", "abc");
    writeFile(folder / "exact", std::string(16, 'x'));
    writeFile(folder / "over", std::string(17, 'x'));
    writeFile(folder / "empty", "");
    fs::create_symlink(folder / "small", folder / "link");
    fs::create_symlink("/dev/zero", folder / "zero");
    fs::create_directory(folder / "folder");
    // Opening a FIFO for reading blocks until a writer appears, and no writer ever opens this one,
    // so only a reader that avoids that wait passes the time check.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);

    struct Case {
        const char* name;
        Links links;
        std::variant<std::string, ReadError> expected;
    };
    // With Links::refuse, any symlink is ReadError::link whatever it points to. With Links::follow
    // the target decides: "link" yields the text of "small", while "zero" is notRegular because
    // /dev/zero is a device.
    const Case cases[] = {
        {"small", Links::refuse, std::string("abc")},
        {"exact", Links::refuse, std::string(16, 'x')},
        {"empty", Links::refuse, std::string()},
        {"over", Links::refuse, ReadError::tooLarge},
        {"absent", Links::refuse, ReadError::absent},
        {"link", Links::refuse, ReadError::link},
        {"link", Links::follow, std::string("abc")},
        {"zero", Links::refuse, ReadError::link},
        {"zero", Links::follow, ReadError::notRegular},
        {"folder", Links::follow, ReadError::notRegular},
        {"fifo", Links::refuse, ReadError::notRegular},
        {"fifo", Links::follow, ReadError::notRegular},
    };
    for (const Case& c : cases) {
        // The trace names the link policy too, since "link", "zero" and "fifo" each appear twice.
        SCOPED_TRACE(std::string(c.name) + (c.links == Links::follow ? " (following links)" : ""));
        const auto begin = std::chrono::steady_clock::now();
        // 16 is the bound: "exact" holds 16 bytes and is read whole, while "over" holds 17 and
        // gives tooLarge.
        EXPECT_EQ(BoundedFile::read(folder / c.name, 16, c.links), c.expected);
        // Measured on the steady clock for each case, so a change of the wall clock cannot skew
        // the limit.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    }
}

}  // namespace
}  // namespace tarnovel::platform
