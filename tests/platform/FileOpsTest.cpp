/*
 * Tests the file helpers: making and deleting folders and files, telling files from folders,
 * writing through TCheckedFile and WriteFileChecked, and making a file executable. Each test works
 * in a temporary folder from TempFolderTest and names its files through Path. TCheckedFile reports
 * a failure as false from the call, as an errno through LastError and as an in/out error through
 * Error, whose code and message follow that errno. RaiseError and WriteFileChecked throw
 * EInOutError instead.
 */
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/SystemTraits.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

#include "tests/TestFiles.h"

namespace fs = std::filesystem;

namespace {

using FileOpsTest = testfiles::TempFolderTest;
using testfiles::ReadFile;
using testfiles::WriteFile;

TEST_F(FileOpsTest, CreateDirMakesExactlyOneFolder) {
    EXPECT_TRUE(CreateDir(Path("one")));
    EXPECT_TRUE(DirectoryExists(Path("one")));

    // errno is cleared first so the check sees only what the failing call set.
    errno = 0;
    EXPECT_FALSE(CreateDir(Path("one")));
    EXPECT_EQ(errno, EEXIST);

    errno = 0;
    // The parent is missing, so nothing is made at either level.
    EXPECT_FALSE(CreateDir(Path("missing/child")));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(DirectoryExists(Path("missing")));
}

TEST_F(FileOpsTest, DeleteFileRemovesFilesOnly) {
    WriteFile(Path("f"), "x");
    ASSERT_TRUE(FileExists(Path("f")));
    EXPECT_TRUE(DeleteFile(Path("f")));
    EXPECT_FALSE(FileExists(Path("f")));
    EXPECT_FALSE(DeleteFile(Path("f")));

    ASSERT_TRUE(CreateDir(Path("d")));
    // DeleteFile refuses a folder and leaves it in place.
    EXPECT_FALSE(DeleteFile(Path("d")));
    EXPECT_TRUE(DirectoryExists(Path("d")));
}

TEST_F(FileOpsTest, ExistenceTellsFilesFromFolders) {
    WriteFile(Path("file"), "x");
    fs::create_directory(Path("folder"));
    struct Case {
        const char* name;
        bool file;
        bool folder;
    };
    std::vector<Case> cases = {
        {"file", true, false},
        {"folder", false, true},
        {"nothing", false, false},
    };
    // Windows lets only privileged users make symbolic links.
    std::error_code noLinks;
    fs::create_symlink(Path("file"), Path("link-to-file"), noLinks);
    // A link to a file counts as a file, so the existence checks follow it.
    if (!noLinks) cases.push_back({"link-to-file", true, false});
    for (const auto& c : cases) {
        EXPECT_EQ(FileExists(Path(c.name)), c.file) << c.name;
        EXPECT_EQ(DirectoryExists(Path(c.name)), c.folder) << c.name;
    }
}

TEST_F(FileOpsTest, CheckedFileWritesExactBytesAndTruncates) {
    WriteFile(Path("out"), "a much longer earlier content");
    // The explicit length 9 keeps the NUL and what follows it; the shorter write must cut away the
    // earlier, longer content.
    const std::string bytes("\r\n\0\xff tail", 9);
    TCheckedFile f;
    ASSERT_TRUE(f.Create(Path("out")));
    EXPECT_TRUE(f.Write(bytes));
    EXPECT_TRUE(f.Write(""));
    EXPECT_TRUE(f.Flush());
    EXPECT_TRUE(f.Close());
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.LastError(), 0);
    EXPECT_EQ(ReadFile(Path("out")), bytes);
}

TEST_F(FileOpsTest, CheckedFileReportsEachFailureAsInOutError) {
    TCheckedFile missing;
    EXPECT_FALSE(missing.Create(Path("no-folder/out")));
    EXPECT_EQ(missing.LastError(), ENOENT);
    // ENOENT is reported as code 2 with its own message, while EISDIR gets the generic text
    // carrying the errno number.
    EXPECT_EQ(missing.Error().ErrorCode, 2);
    EXPECT_EQ(missing.Error().Message, "File not found");
    EXPECT_FALSE(missing.Write("x")); // nothing open
    EXPECT_FALSE(missing.Close());

    TCheckedFile folder;
    EXPECT_FALSE(folder.Create(folder_.path().string()));
    EXPECT_EQ(folder.LastError(), EISDIR);
    EXPECT_EQ(folder.Error().Message, "I/O error " + std::to_string(EISDIR));
}

TEST_F(FileOpsTest, PosixOnly_AFullDeviceIsDiskFull) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no device that is always full";
    TCheckedFile full;
    ASSERT_TRUE(full.Create("/dev/full"));
    EXPECT_FALSE(full.Write("data"));
    // Writing to /dev/full fails for lack of space, reported as 101 with "Disk full", and
    // RaiseError throws that same message.
    EXPECT_EQ(full.Error().ErrorCode, 101);
    EXPECT_EQ(full.Error().Message, "Disk full");
    try {
        full.RaiseError();
        FAIL() << "no error raised";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message, "Disk full");
    }
}

TEST_F(FileOpsTest, WriteFileCheckedRaisesOnTheFirstFailure) {
    WriteFileChecked(Path("ok"), "two\r\nlines\r\n");
    EXPECT_EQ(ReadFile(Path("ok")), "two\r\nlines\r\n");
    EXPECT_THROW(WriteFileChecked(Path("no-folder/x"), "x"), EInOutError);
    if (fs::exists("/dev/full")) {
        EXPECT_THROW(WriteFileChecked("/dev/full", "x"), EInOutError);
    }
}

TEST_F(FileOpsTest, MakeExecutableGivesMode0755) {
    WriteFile(Path("engine"), "#!/bin/sh\n");
    ASSERT_TRUE(MakeExecutable(Path("engine")));
    EXPECT_FALSE(MakeExecutable(Path("absent")));
    if (!kFileModes) return; // a program starts by its name there
    struct stat st {};
    ASSERT_EQ(::stat(Path("engine").c_str(), &st), 0);
    // The mask keeps the permission bits and the set-id and sticky bits, so exactly 0755 is
    // required.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

} // namespace
