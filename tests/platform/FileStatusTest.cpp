/*
 * Tests the status and folder helpers: what GetFileStatus and GetHandleStatus tell of kind, size,
 * times, mode and identity, symbolic links, setting times and modes, listing and removing folders,
 * resolving paths, positioned reads, and scratch and unnamed files. Each test works in a temporary
 * folder through Path. Listed sorts what ListFolder gives, so lists compare whatever order the
 * system returns them in. Tests marked PosixOnly skip themselves when a platform trait says the
 * feature is absent.
 */
#include "platform/FileStatus.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/FileHandles.h"
#include "platform/FileOps.h"
#include "platform/SystemTraits.h"
#include "tests/TestFiles.h"

namespace fs = std::filesystem;

namespace {

using FileStatusTest = testfiles::TempFolderTest;
using testfiles::ReadFile;
using testfiles::WriteFile;

// Fails the test through EXPECT_TRUE when the listing fails, and returns the names sorted.
std::vector<std::string> Listed(const std::string& folder) {
    std::vector<std::string> names;
    EXPECT_TRUE(ListFolder(folder, names)) << folder;
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(FileStatusTest, StatusTellsKindSizeAndIdentity) {
    WriteFile(Path("file"), "12345");
    fs::create_directory(Path("sub"));
    TFileStatus file, folder, again, other;
    ASSERT_TRUE(GetFileStatus(Path("file"), file));
    EXPECT_TRUE(file.IsFile());
    // Size is the byte count of "12345"; the type bits under kUnixTypeMask tell a regular file
    // from a folder.
    EXPECT_EQ(file.Size, 5);
    EXPECT_EQ(file.UnixMode() & kUnixTypeMask, kUnixFileType);
    ASSERT_TRUE(GetFileStatus(Path("sub"), folder));
    EXPECT_TRUE(folder.IsFolder());
    EXPECT_EQ(folder.UnixMode() & kUnixTypeMask, kUnixFolderType);

    // The same file by another way of naming it is the same file; another file is not.
    ASSERT_TRUE(GetFileStatus(Path("sub/../file"), again));
    // SameFileAs compares identity, not path text: sub/../file matches, the folder does not, and a
    // status taken from an open descriptor matches too.
    EXPECT_TRUE(again.SameFileAs(file));
    EXPECT_FALSE(folder.SameFileAs(file));
    const int fd = OpenFileHandle(Path("file"), ohRead);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(GetHandleStatus(fd, other));
    CloseFileHandle(fd);
    EXPECT_TRUE(other.SameFileAs(file));
    EXPECT_EQ(other.Size, 5);

    errno = 0;
    EXPECT_FALSE(GetFileStatus(Path("missing"), other));
    EXPECT_EQ(errno, ENOENT);
    // PathExists is false for a missing name and true for a folder, not only for files.
    EXPECT_FALSE(PathExists(Path("missing")));
    EXPECT_TRUE(PathExists(Path("sub")));
}

TEST_F(FileStatusTest, PosixOnly_LinksDescribeThemselvesOnlyWhenAskedTo) {
    if (!kSymbolicLinks) GTEST_SKIP() << "this program makes no symbolic links on Windows";
    WriteFile(Path("target"), "abc");
    ASSERT_TRUE(MakeSymbolicLink("target", Path("link")));
    ASSERT_TRUE(MakeSymbolicLink("nowhere", Path("dangling")));
    std::string held;
    ASSERT_TRUE(ReadSymbolicLink(Path("link"), held));
    EXPECT_EQ(held, "target");

    TFileStatus own, followed;
    // Passing false describes the link itself; the default follows it to the 3-byte target.
    ASSERT_TRUE(GetFileStatus(Path("link"), own, false));
    EXPECT_TRUE(own.IsLink());
    ASSERT_TRUE(GetFileStatus(Path("link"), followed));
    EXPECT_TRUE(followed.IsFile());
    EXPECT_EQ(followed.Size, 3);
    // A dangling link fails a followed status yet still exists for PathExists, which therefore
    // looks at the link itself.
    EXPECT_FALSE(GetFileStatus(Path("dangling"), followed));
    EXPECT_TRUE(PathExists(Path("dangling")));
    errno = 0;
    // An existing name is not replaced: the second link fails with EEXIST.
    EXPECT_FALSE(MakeSymbolicLink("target", Path("link")));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(ReadSymbolicLink(Path("target"), held));
}

// 86400 is one day past the epoch and 4102444800 is above 2^31 - 1, so it needs more than 32
// signed bits.
TEST_F(FileStatusTest, TimesAndModesTakeHold) {
    WriteFile(Path("file"), "x");
    fs::create_directory(Path("sub"));
    // Before 1970 is left out: Windows keeps no such time for a file on every file system.
    for (const std::time_t t :
         {std::time_t{86400}, std::time_t{1700000000}, std::time_t{4102444800}}) {
        for (const std::string name : {"file", "sub"}) {
            ASSERT_TRUE(SetFileTimes(Path(name), t)) << name;
            TFileStatus st;
            ASSERT_TRUE(GetFileStatus(Path(name), st));
            EXPECT_EQ(st.Modified, t) << name;
            EXPECT_EQ(st.Accessed, t) << name;
            // Times are set in whole seconds, so no nanoseconds remain.
            EXPECT_EQ(st.ModifiedNanoseconds, 0) << name;
        }
        const int fd = OpenFileHandle(Path("file"), ohWrite);
        ASSERT_GE(fd, 0);
        // Setting by descriptor to t + 2 shows the handle call takes effect instead of leaving the
        // time at t.
        ASSERT_TRUE(SetHandleTimes(fd, t + 2));
        CloseFileHandle(fd);
        TFileStatus st;
        ASSERT_TRUE(GetFileStatus(Path("file"), st));
        EXPECT_EQ(st.Modified, t + 2);
    }

    // Read-only and back, by name and by descriptor: write permission is all Windows keeps.
    const auto writable = [&] {
        TFileStatus st;
        EXPECT_TRUE(GetFileStatus(Path("file"), st));
        // 0222 takes the write bit for owner, group and others; any one of them set counts as
        // writable.
        return (st.Mode & 0222) != 0;
    };
    ASSERT_TRUE(SetFileMode(Path("file"), 0444));
    EXPECT_FALSE(writable());
    ASSERT_TRUE(SetFileMode(Path("file"), 0644));
    EXPECT_TRUE(writable());
    const int fd = OpenFileHandle(Path("file"), ohWrite);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SetHandleMode(fd, 0444));
    CloseFileHandle(fd);
    EXPECT_FALSE(writable());
    ASSERT_TRUE(SetFileMode(Path("file"), 0600));
    EXPECT_TRUE(writable());
    EXPECT_FALSE(SetFileMode(Path("missing"), 0644));
}

TEST_F(FileStatusTest, ListingGivesEveryNameButTheDots) {
    fs::create_directory(Path("list"));
    // An empty folder lists as empty, so neither "." nor ".." is given.
    EXPECT_EQ(Listed(Path("list")), std::vector<std::string>{});
    // "Grüße.txt" and "日本", in UTF-8.
    const std::string german = std::string("Gr\xC3\xBC\xC3\x9F") + "e.txt";
    const std::vector<std::string> names = {".hidden", german, "a", "folder",
                                            "\xE6\x97\xA5\xE6\x9C\xAC"};
    // "folder" is made as a folder and every other name as a file, written through u8path so its
    // name is read as UTF-8.
    for (const std::string& name : names)
        if (name == "folder")
            ASSERT_TRUE(CreateDir(Path("list/" + name)));
        else
            WriteFile(fs::u8path(Path("list/" + name)), name);
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Listed(Path("list")), sorted);

    // A failed listing clears the output, so the stale entry must be gone.
    std::vector<std::string> none = {"stale"};
    EXPECT_FALSE(ListFolder(Path("missing"), none));
    EXPECT_TRUE(none.empty());

    ASSERT_TRUE(RemoveDir(Path("list/folder")));
    EXPECT_FALSE(RemoveDir(Path("list"))); // not empty
    EXPECT_TRUE(PathExists(Path("list")));
}

TEST_F(FileStatusTest, ResolvedPathNamesTheSameFileWithoutDots) {
    WriteFile(Path("sub/file"), "x");
    // Resolving a path with ".." and "." must give one with no ".." that still names the same
    // file; a missing path resolves to the empty string.
    const std::string resolved = ResolvedPath(Path("sub/../sub/./file"));
    ASSERT_FALSE(resolved.empty());
    EXPECT_EQ(resolved.find(".."), std::string::npos) << resolved;
    TFileStatus a, b;
    ASSERT_TRUE(GetFileStatus(resolved, a));
    ASSERT_TRUE(GetFileStatus(Path("sub/file"), b));
    EXPECT_TRUE(a.SameFileAs(b));
    EXPECT_EQ(ResolvedPath(Path("missing/file")), "");

    // CurrentFolder must name the same folder as ".".
    const std::string current = CurrentFolder();
    ASSERT_FALSE(current.empty());
    ASSERT_TRUE(GetFileStatus(current, a));
    ASSERT_TRUE(GetFileStatus(".", b));
    EXPECT_TRUE(a.SameFileAs(b));
}

TEST_F(FileStatusTest, ReadsAtAnOffsetGiveThoseBytes) {
    WriteFile(Path("file"), "0123456789");
    const int fd = OpenFileHandle(Path("file"), ohRead);
    ASSERT_GE(fd, 0);
    struct Case {
        int64_t offset;
        size_t size;
        std::string bytes;
    };
    // Offset 7 with room for 10 gives the 3 bytes left; an offset at or past the end, 10 or 100,
    // reads 0 bytes without error.
    for (const Case& c : {Case{0, 4, "0123"}, Case{7, 10, "789"}, Case{9, 1, "9"}, Case{10, 5, ""},
                          Case{100, 5, ""}}) {
        std::string buffer(c.size, '\0');
        const int64_t n = ReadFileHandleAt(fd, buffer.data(), c.size, c.offset);
        ASSERT_GE(n, 0) << c.offset;
        EXPECT_EQ(buffer.substr(0, static_cast<size_t>(n)), c.bytes) << c.offset;
    }
    CloseFileHandle(fd);
    char byte;
    EXPECT_EQ(ReadFileHandleAt(fd, &byte, 1, 0), -1); // closed
}

TEST_F(FileStatusTest, ScratchFileLeavesNothingOnceClosed) {
    fs::create_directory(Path("work"));
    // A scratch file of 100000 bytes reads back whole from offset 0 and leaves the folder empty
    // once closed; a missing folder gives a negative descriptor.
    const int fd = OpenScratchFile(Path("work"));
    ASSERT_GE(fd, 0);
    const std::string bytes(100000, 'z');
    ASSERT_TRUE(WriteFileHandle(fd, bytes.data(), bytes.size()));
    std::string back(bytes.size(), '\0');
    EXPECT_EQ(ReadFileHandleAt(fd, back.data(), back.size(), 0),
              static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(back, bytes);
    CloseFileHandle(fd);
    EXPECT_EQ(Listed(Path("work")), std::vector<std::string>{});
    EXPECT_LT(OpenScratchFile(Path("missing")), 0);
}

TEST_F(FileStatusTest, PosixOnly_UnnamedFileAppearsOnlyWhenLinked) {
    if (!kUnnamedFiles) GTEST_SKIP() << "Windows has no files without names";
    fs::create_directory(Path("work"));
    const int fd = OpenUnnamedFile(Path("work"));
    // A file system without unnamed files makes the test skip instead of fail.
    if (fd < 0 && errno == EOPNOTSUPP) GTEST_SKIP() << "this file system has no unnamed files";
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteFileHandle(fd, "done", 4));
    // Before linking, the written file has no name in the folder.
    EXPECT_EQ(Listed(Path("work")), std::vector<std::string>{});
    ASSERT_TRUE(LinkUnnamedFile(fd, Path("work/named")));
    WriteFile(Path("work/taken"), "old");
    errno = 0;
    // Linking to a name in use fails with EEXIST and leaves the old file's contents.
    EXPECT_FALSE(LinkUnnamedFile(fd, Path("work/taken")));
    EXPECT_EQ(errno, EEXIST);
    CloseFileHandle(fd);
    EXPECT_EQ(ReadFile(Path("work/named")), "done");
    EXPECT_EQ(ReadFile(Path("work/taken")), "old");
}

} // namespace
