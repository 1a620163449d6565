// MS-DOS attributes and date-times over the system's files, temporary files and space queries.
#include "platform/FileSystem.h"
#include "platform/SystemTraits.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "tests/TestFiles.h"
#include "tests/TestSystem.h"

namespace fs = std::filesystem;

namespace {

// Each test works in its own folder_ from TempFolderTest; Dir gives that folder as a string, and
// Make writes a file named through Path, four bytes unless told otherwise, and returns its path.
class FileSystemTest : public testfiles::TempFolderTest {
protected:
    std::string Dir() const { return folder_.path().string(); }
    std::string Make(const std::string& name, const std::string& bytes = "data") {
        const std::string path = Path(name);
        testfiles::WriteFile(path, bytes);
        return path;
    }
};

TEST_F(FileSystemTest, AttributesMapReadOnlyDirectoryAndArchive) {
    const std::string file = Make("f.txt");
    // A freshly written file reads back as archive alone, the folder as directory alone, and a
    // missing path as -1 rather than as any set of bits.
    EXPECT_EQ(FileGetAttr(file), int32_t{faArchive});
    EXPECT_EQ(FileGetAttr(Dir()), int32_t{faDirectory});
    EXPECT_EQ(FileGetAttr(Path("missing")), -1);

    ASSERT_TRUE(FileSetAttr(file, faReadOnly | faArchive));
    EXPECT_EQ(FileGetAttr(file), int32_t{faArchive | faReadOnly});
    ASSERT_TRUE(FileSetAttr(file, faArchive));
    EXPECT_EQ(FileGetAttr(file), int32_t{faArchive});
    EXPECT_FALSE(FileSetAttr(Path("missing"), faArchive));
}

TEST_F(FileSystemTest, PosixOnly_ReadOnlyIsTheWriteBitsAndHiddenMeansNothing) {
    if (!kFileModes) GTEST_SKIP() << "files carry no permission modes here";
    const std::string file = Make("f.txt");
    // From 0644, read-only clears every write bit, giving 0444, and faHidden is taken without
    // being reported back; clearing read-only gives write back to the owner alone, so 0644
    // returns.
    testsys::SetMode(file, 0644);
    ASSERT_TRUE(FileSetAttr(file, faReadOnly | faArchive | faHidden));
    EXPECT_EQ(testsys::ModeOf(file), 0444u);
    EXPECT_EQ(FileGetAttr(file), int32_t{faArchive | faReadOnly});
    ASSERT_TRUE(FileSetAttr(file, faArchive));
    EXPECT_EQ(testsys::ModeOf(file), 0644u) << "the owner may write again";
    // A file that is already writable, here 0664 with group write, keeps its mode when archive
    // alone is set.
    testsys::SetMode(file, 0664);
    ASSERT_TRUE(FileSetAttr(file, faArchive));
    EXPECT_EQ(testsys::ModeOf(file), 0664u) << "a writable file is left as it is";
}

TEST_F(FileSystemTest, WindowsOnly_HiddenAndSystemBitsAreKept) {
    if (kFileModes) GTEST_SKIP() << "hidden and system have no meaning here";
    const std::string file = Make("f.txt");
    // Whether the archive bit can be cleared is the file system's affair (Wine keeps it).
    const auto kept = [&] { return FileGetAttr(file) & ~int32_t{faArchive}; };
    // Four bits, then hidden alone, then none: each call sets the whole set, so read-only and
    // system go once left out, and 0 clears them all.
    ASSERT_TRUE(FileSetAttr(file, faReadOnly | faHidden | faSysFile | faArchive));
    EXPECT_EQ(kept(), int32_t{faReadOnly | faHidden | faSysFile});
    EXPECT_EQ(testsys::ModeOf(file) & 0222, 0u) << "the C runtime sees it read-only too";
    ASSERT_TRUE(FileSetAttr(file, faHidden));
    EXPECT_EQ(kept(), int32_t{faHidden});
    ASSERT_TRUE(FileSetAttr(file, 0));
    EXPECT_EQ(kept(), 0);
}

TEST_F(FileSystemTest, DosDateTimesAreLocalTime) {
    // 2009-07-16 13:45:58 local: date (29 << 9 | 7 << 5 | 16), time (13 << 11 | 45 << 5 | 29).
    const uint32_t dos = (29u << 9 | 7u << 5 | 16u) << 16 | (13u << 11 | 45u << 5 | 29u);
    const std::time_t t = DosDateTimeToDateTime(dos);
    const std::tm tm = testsys::LocalTime(t);
    EXPECT_EQ(tm.tm_year, 109);
    EXPECT_EQ(tm.tm_mon, 6);
    EXPECT_EQ(tm.tm_mday, 16);
    EXPECT_EQ(tm.tm_hour, 13);
    EXPECT_EQ(tm.tm_min, 45);
    EXPECT_EQ(tm.tm_sec, 58);
    EXPECT_EQ(DateTimeToDosDateTime(t), dos);
    // The seconds field counts two-second steps, so its 29 reads back as second 58, and second 59
    // at t + 1 encodes as 29 again.
    EXPECT_EQ(DateTimeToDosDateTime(t + 1), dos) << "two-second steps";

    // Zero holds month 0, and the next value holds month 13 with day 1; both give -1.
    EXPECT_EQ(DosDateTimeToDateTime(0), -1) << "month 0 is no date";
    EXPECT_EQ(DosDateTimeToDateTime((29u << 9 | 13u << 5 | 1u) << 16), -1) << "month 13";
    // Time 0 lies before 1980 in every time zone, so it encodes as year field 0, month 1, day 1
    // and a zero time.
    EXPECT_EQ(DateTimeToDosDateTime(0), (1u << 5 | 1u) << 16) << "before 1980: its first day";

    const std::string file = Make("dated.txt");
    ASSERT_TRUE(testsys::SetModifiedTime(file, t));
    EXPECT_EQ(FileAge(file), int64_t{dos});
    EXPECT_EQ(FileAge(Path("missing")), -1);
}

TEST_F(FileSystemTest, TemporaryFilesAreNewEmptyFilesWithThePrefix) {
    const std::string a = CreateTempFile(Dir(), "FC");
    const std::string b = CreateTempFile(Dir() + "/", "FC");
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    // fs::equivalent compares the folders themselves, so the check holds however the returned name
    // spells its parent, after Dir() or after Dir() + "/".
    EXPECT_TRUE(fs::equivalent(fs::path(a).parent_path(), folder_.path()));
    EXPECT_EQ(fs::path(a).filename().string().substr(0, 2), "FC");
    EXPECT_EQ(FileSizeOf(a), 0);
    EXPECT_TRUE(CreateTempFile(Path("missing"), "FC").empty());

    // The system's temporary folder is the one its variable names, with a delimiter after it.
    const testsys::ScopedEnv temp(testsys::TempFolderVariable(), Dir());
    const std::string c = CreateTempFile("", "FC");
    EXPECT_TRUE(fs::equivalent(fs::path(c).parent_path(), folder_.path()));
    const std::string system = SystemTempDir();
    // SystemTempDir ends in a delimiter, so parent_path drops only that delimiter and yields the
    // folder itself rather than the one above it.
    EXPECT_TRUE(fs::equivalent(fs::path(system).parent_path(), Dir())) << system;
    EXPECT_NE(std::string("/\\").find(system.back()), std::string::npos) << system;
}

TEST_F(FileSystemTest, SpaceSizeAndRename) {
    const std::string file = Make("f.bin", std::string(1234, 'x'));
    EXPECT_GT(DiskFreeSpace(file), 0);
    // Path("not-yet.zip") names no file yet, so its free space is that of its folder, on the same
    // volume as file.
    EXPECT_EQ(DiskFreeSpace(Path("not-yet.zip")), DiskFreeSpace(file))
        << "a volume that does not exist yet is asked for its folder";
    EXPECT_EQ(DiskFreeSpace("/no/such/folder/file"), -1);
    EXPECT_GT(AvailablePhysicalMemory(), 0);
    EXPECT_FALSE(IsRemovableDrive(file));
    EXPECT_EQ(FileSizeOf(file), 1234);
    EXPECT_EQ(FileSizeOf(Path("missing")), -1);

    const std::string target = Make("target.bin", "old");
    // Renaming onto an existing file replaces it: target then holds the 1234 bytes rather than the
    // three of "old", and the old name gives -1; a second rename fails, as there is no source
    // left.
    ASSERT_TRUE(RenameFile(file, target));
    EXPECT_EQ(FileSizeOf(target), 1234);
    EXPECT_EQ(FileSizeOf(file), -1);
    EXPECT_FALSE(RenameFile(file, target));
}

} // namespace
