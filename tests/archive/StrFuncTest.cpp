/*
 * Tests the path helpers that the archive code uses. They cover building and pruning folder
 * chains, expanding and resolving paths, the names stored for each TQRStorePathMode, and the
 * mapping between compression levels, modes and block sizes. The fixture supplies a temporary
 * folder, and root_ holds its path with a trailing "/". Tests named PosixOnly skip themselves on
 * Windows or where symbolic links are missing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "archive/EQRException.h"
#include "archive/QRStrFunc.h"
#include "archive/TQRBaseArchiver.h"
#include "platform/FileStatus.h"
#include "platform/FileSystem.h"
#include "platform/SystemTraits.h"
#include "tests/TestFiles.h"
#include "tests/archive/NativeErrorOf.h"

namespace {

namespace fs = std::filesystem;

using testfiles::WriteFile;

class StrFuncTest : public testfiles::TempFolderTest {
protected:
    // Each test path is built on this, and the trailing "/" lets names be appended directly.
    const std::string root_ = folder_.path().string() + "/";
};

// Runs CreateFolderPath through NativeErrorOf so a test can compare the QRCode it raises with an
// expected code.
std::optional<QRCode> RaiseCodeOf(const std::string& path) {
    return NativeErrorOf([&] { CreateFolderPath(path); });
}

// CreateFolderPath creates each missing folder of the chain. It returns true when the folder
// already exists, and false when a file blocks the chain or the parent refuses new entries.
TEST_F(StrFuncTest, CreateFolderPathBuildsTheMissingChain) {
    fs::create_directory(root_ + "a");
    EXPECT_TRUE(CreateFolderPath(root_ + "a/b/c"));
    EXPECT_TRUE(fs::is_directory(root_ + "a/b"));
    EXPECT_TRUE(fs::is_directory(root_ + "a/b/c"));

    EXPECT_TRUE(CreateFolderPath(root_ + "x/y/z/")); // a trailing delimiter is dropped
    EXPECT_TRUE(fs::is_directory(root_ + "x/y/z"));
    EXPECT_TRUE(CreateFolderPath(root_ + "a/b/c")); // existing already

    WriteFile(root_ + "file", "x");
    EXPECT_FALSE(CreateFolderPath(root_ + "file/sub")); // a file is in the way

    fs::create_directory(root_ + "locked");
    fs::permissions(root_ + "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // A read-only folder refuses new entries only where modes exist, and never to root.
    if (kFileModes && !testsys::RunsAsRoot()) {
        EXPECT_FALSE(CreateFolderPath(root_ + "locked/inner"));
    }
}

// The empty path and a relative single name have no parent text to build on, so both raise
// CannotCreatePath instead of returning false.
TEST_F(StrFuncTest, CreateFolderPathRaisesForAPathWithoutParent) {
    EXPECT_EQ(RaiseCodeOf(""), QRCode::CannotCreatePath);
    // A relative path whose first element is missing has the empty text as its parent.
    EXPECT_EQ(RaiseCodeOf("twk-no-such-folder-" + std::to_string(::getpid())),
              QRCode::CannotCreatePath);
    try {
        CreateFolderPath("");
    } catch (const EQRException& e) {
        EXPECT_EQ(e.Message, "Unable to create directory - Native error: 00039");
    }
}

// RemoveFolderTree removes a tree made only of folders and returns true. A file anywhere in it
// survives and the call returns false. A folder that never existed also counts as removed.
TEST_F(StrFuncTest, RemoveFolderTreeKeepsFiles) {
    fs::create_directories(root_ + "empty/a/b");
    fs::create_directories(root_ + "empty/c");
    EXPECT_TRUE(RemoveFolderTree(root_ + "empty/"));
    EXPECT_FALSE(fs::exists(root_ + "empty"));

    fs::create_directories(root_ + "full/a");
    WriteFile(root_ + "full/a/keep.txt", "x");
    EXPECT_FALSE(RemoveFolderTree(root_ + "full/"));
    EXPECT_TRUE(fs::exists(root_ + "full/a/keep.txt"));

    EXPECT_TRUE(RemoveFolderTree(root_ + "never-there/"));
}

TEST_F(StrFuncTest, PosixOnly_RemoveFolderTreeDoesNotFollowALink) {
    if (!kSymbolicLinks) GTEST_SKIP() << "no symbolic links here";
    fs::create_directories(root_ + "outside/inner");
    fs::create_directories(root_ + "linked");
    fs::create_directory_symlink(root_ + "outside", root_ + "linked/link");
    // The link is not followed: outside/inner survives, and because linked still holds the link
    // the call reports false.
    EXPECT_FALSE(RemoveFolderTree(root_ + "linked/"));
    EXPECT_TRUE(fs::is_directory(root_ + "outside/inner"));
}

TEST_F(StrFuncTest, PosixOnly_PathsAndStoredNames) {
    if (testsys::kWindows) GTEST_SKIP() << "paths with drive letters and '\\' here";
    const std::string cwd = fs::current_path().string();
    struct Expand {
        std::string in, out;
    };
    // Dots and doubled delimiters collapse, and ".." stops at "/". A trailing delimiter is kept,
    // and a relative or empty name is resolved against the current folder.
    const Expand expands[] = {
        {"/a/./b/../c", "/a/c"}, {"/a//b/", "/a/b/"}, {"/..", "/"},    {"/", "/"},
        {"/a/b/..", "/a/"},      {"x", cwd + "/x"},   {"", cwd + "/"},
    };
    for (const Expand& e : expands)
        EXPECT_EQ(ExpandFileName(e.in), e.out) << e.in;

    EXPECT_EQ(WithTrailingBackslash("/a"), "/a/");
    EXPECT_EQ(WithTrailingBackslash("/a/"), "/a/");
    EXPECT_EQ(WithoutTrailingBackslash("/a/"), "/a");
    EXPECT_EQ(WithoutTrailingBackslash("/a"), "/a");
    EXPECT_EQ(BaseFolder("", "/fallback"), "/fallback/");
    EXPECT_EQ(BaseFolder("/folder", "/fallback"), "/folder/");

    const std::string data = root_ + "Data";
    fs::create_directories(data + "/sub");
    // A relative name is joined to the first folder, or to the third argument when the first is
    // empty, and then expanded. An absolute name ignores both. An empty name gets a trailing
    // delimiter only when the folder exists.
    EXPECT_EQ(ResolvePath(data, "sub/a.txt", ""), data + "/sub/a.txt");
    EXPECT_EQ(ResolvePath(data, "../x.txt", ""), root_ + "x.txt");
    EXPECT_EQ(ResolvePath(data, "/etc/./hosts", ""), "/etc/hosts");
    EXPECT_EQ(ResolvePath("", "a", data), data + "/a");
    EXPECT_EQ(ResolvePath(data, "", ""), data + "/");
    EXPECT_EQ(ResolvePath(root_ + "missing", "", ""), root_ + "missing");
    EXPECT_EQ(ResolvePath("", "", ""), cwd + "/");

    const std::string inside = data + "/sub/a.txt";
    const std::string dataNoRoot = data.substr(1); // as stored: no leading delimiter
    struct Stored {
        std::string path;
        TQRStorePathMode mode;
        std::string stored;
    };
    // Full modes drop the leading delimiter. data + "Other" shares data's text but not its folder,
    // so it is stored whole. A folder loses its trailing delimiter.
    const Stored stored[] = {
        {inside, spRelativePath, "sub/a.txt"},
        {inside, spNoPath, "a.txt"},
        {inside, spFullPath, dataNoRoot + "/sub/a.txt"},
        {inside, spFullPathWithDrive, dataNoRoot + "/sub/a.txt"},
        {"sub/a.txt", spRelativePath, "sub/a.txt"},
        {"/x/b.txt", spRelativePath, "x/b.txt"},
        {data + "/sub/", spRelativePath, "sub"},
        {data + "Other/c.txt", spRelativePath, dataNoRoot + "Other/c.txt"},
    };
    for (const Stored& s : stored)
        EXPECT_EQ(StoredName(s.path, data, s.mode), s.stored) << s.path << " mode " << s.mode;
}

TEST(LevelModeTest, Mappings) {
    EXPECT_EQ(LevelToMode(clNone), 0);
    EXPECT_EQ(LevelToMode(clFastest), 1);
    EXPECT_EQ(LevelToMode(clNormal), 6);
    EXPECT_EQ(LevelToMode(clMax), 9);
    struct Case {
        uint8_t mode;
        int level;
        int32_t block;
    };
    // Modes 1 to 3 give clFastest with 524288-byte blocks, 4 to 6 give clNormal with 1048576, 7 to
    // 9 give clMax with 1572864, and 0 gives clNone with 1048576.
    const Case cases[] = {
        {0, clNone, 1048576},   {1, clFastest, 524288}, {3, clFastest, 524288},
        {4, clNormal, 1048576}, {6, clNormal, 1048576}, {7, clMax, 1572864},
        {9, clMax, 1572864},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ModeToLevel(c.mode), c.level) << int(c.mode);
        EXPECT_EQ(BlockSizeForMode(c.mode), c.block) << int(c.mode);
    }
}

} // namespace
