// Files by descriptor: the open modes, writing, seeking, truncating and their errors.
#include "platform/FileHandles.h"

#include <cerrno>
#include <gtest/gtest.h>

#include "tests/TestFiles.h"

namespace {

using testfiles::ReadFile;
using testfiles::WriteFile;

namespace fs = std::filesystem;

// UTF-8 names and the library's paths, on every system (a narrow path is the ANSI code page's
// on Windows).
fs::path FromUtf8(const std::string& name) {
    return fs::path(std::u8string(name.begin(), name.end()));
}
std::string ToUtf8(const fs::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

class FileHandlesTest : public testfiles::TempFolderTest {};

// Writing "AB" over a kept "old bytes" replaces its first two bytes, giving "ABd bytes"; a refused
// open leaves the old contents, or no file at all when contents is null.
TEST_F(FileHandlesTest, OpenModesCreateKeepOrTruncate) {
    const struct {
        const char* what;
        bool exists;
        unsigned flags;
        int error;            // 0: opens
        const char* contents; // after writing "AB" at the start
    } cases[] = {
        {"create a missing file", false, ohWrite | ohCreate, 0, "AB"},
        {"keep what is there", true, ohWrite | ohCreate, 0, "ABd bytes"},
        {"truncate", true, ohWrite | ohTruncate, 0, "AB"},
        {"exclusive on a new name", false, ohWrite | ohCreate | ohExclusive, 0, "AB"},
        {"exclusive on an old name", true, ohWrite | ohCreate | ohExclusive, EEXIST, "old bytes"},
        {"open a missing file", false, ohWrite, ENOENT, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A name with non-ASCII letters checks that paths pass through as UTF-8.
        const std::string name = ToUtf8(folder_.path()) + "/Grüße-日本.part";
        // Removed first so each case sees only the file it makes itself.
        fs::remove(FromUtf8(name));
        if (c.exists) WriteFile(FromUtf8(name), "old bytes");
        // Create makes a missing file and keeps an existing one, truncate empties it, and
        // exclusive fails with EEXIST on a name in use; without create, a missing file fails with
        // ENOENT.
        const int fd = OpenFileHandle(name, c.flags);
        if (c.error != 0) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error);
        } else {
            ASSERT_GE(fd, 0);
            EXPECT_TRUE(WriteFileHandle(fd, "AB", 2));
            EXPECT_TRUE(SyncFileHandle(fd));
            EXPECT_TRUE(CloseFileHandle(fd));
        }
        if (c.contents != nullptr) {
            EXPECT_EQ(ReadFile(FromUtf8(name)), c.contents);
        }
    }
}

// Truncating to 4 keeps "0123"; writing "xyz" at the end moves the offset to 7, and stepping back
// 2 gives 5, as each seek returns the new offset from the start.
TEST_F(FileHandlesTest, SeekAndTruncateResumeWhereTheKeptBytesEnd) {
    WriteFile(Path("f"), "0123456789");
    const int fd = OpenFileHandle(Path("f"), ohReadWrite);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(TruncateFileHandle(fd, 4));
    EXPECT_EQ(SeekFileHandle(fd, 0, soEnd), 4);
    EXPECT_TRUE(WriteFileHandle(fd, "xyz", 3));
    EXPECT_EQ(SeekFileHandle(fd, -2, soCurrent), 5);
    EXPECT_EQ(SeekFileHandle(fd, 1, soBeginning), 1);
    EXPECT_TRUE(CloseFileHandle(fd));
    EXPECT_EQ(ReadFile(Path("f")), "0123xyz");
}

TEST_F(FileHandlesTest, AFolderIsNoFileToWrite) {
    EXPECT_EQ(OpenFileHandle(folder_.path().string(), ohWrite), -1);
    EXPECT_EQ(errno, EISDIR);
}

} // namespace
