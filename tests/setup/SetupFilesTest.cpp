// The set-up's own file work on the system it runs on: paths in the system's form, whole-file
// writes, folders made and undone, an unpacked tree moved into place, and files reached inside
// an install folder without following links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "archive/TQuarrier.h"
#include "net/TPXHTTP.h"
#include "platform/Paths.h"
#include "tests/TestFiles.h"
#include "tests/TestSystem.h"
#include "tests/setup/TreeListing.h"
#include "wizard/EarlierInstall.h"
#include "wizard/InstallRecord.h"
#include "wizard/SetupFiles.h"
#include "wizard/TSetupSteps.h"

namespace {

namespace fs = std::filesystem;
using testfiles::ReadFile;
using testfiles::TempFolderTest;
using testfiles::WriteFile;

// Each row checks four functions at once: joined is JoinPath(folder, relative), parent is
// ParentFolder of joined rather than of folder, absolute is IsAbsolutePath(folder) and trimmed is
// WithoutTrailingDelimiter(folder). So "/" plus "etc" gives "/etc", whose parent is the root "/"
// itself.
struct TPathCase {
    std::string folder, relative, joined, parent;
    bool absolute;
    std::string trimmed; // folder without its trailing delimiters
};

// SCOPED_TRACE tags every failed expectation with the folder and relative pair, so one bad row
// among many can be found.
void CheckPaths(const std::vector<TPathCase>& cases) {
    for (const TPathCase& c : cases) {
        SCOPED_TRACE(c.folder + " + " + c.relative);
        EXPECT_EQ(JoinPath(c.folder, c.relative), c.joined);
        EXPECT_EQ(ParentFolder(c.joined), c.parent);
        EXPECT_EQ(IsAbsolutePath(c.folder), c.absolute);
        EXPECT_EQ(WithoutTrailingDelimiter(c.folder), c.trimmed);
    }
}

// Here a backslash is an ordinary character: "C:\\Users" counts as relative and is joined with
// '/'. A trailing '/' on the folder is not doubled, so "/home/u/" plus "x" gives "/home/u/x".
TEST(SetupPaths, PosixOnly_SlashesAndOneRoot) {
    if (testsys::kWindows) GTEST_SKIP() << "paths with drives on Windows";
    CheckPaths({
        {"/home/u", "a/b.txt", "/home/u/a/b.txt", "/home/u/a", true, "/home/u"},
        {"/home/u/", "x", "/home/u/x", "/home/u", true, "/home/u"},
        {"/", "etc", "/etc", "/", true, "/"},
        {"rel", "x", "rel/x", "rel", false, "rel"},
        {"C:\\Users", "x", "C:\\Users/x", "C:\\Users", false, "C:\\Users"},
    });
    // A name with no delimiter has "." as its parent.
    EXPECT_EQ(ParentFolder("name"), ".");
}

// Both '/' and '\\' are delimiters here. The join writes '\\' and turns the relative part's '/'
// into '\\' ("a/b.txt" becomes "a\\b.txt"), but keeps the folder's own '/' ("C:/Users/" plus "x"
// gives "C:/Users/x"). A UNC share is absolute; a drive without a root ("C:rel") and a root
// without a drive ("\\rooted") are not.
TEST(SetupPaths, WindowsOnly_DrivesUncNamesAndBothDelimiters) {
    if (!testsys::kWindows) GTEST_SKIP() << "no drives outside Windows";
    CheckPaths({
        {"C:\\Users\\u", "a/b.txt", "C:\\Users\\u\\a\\b.txt", "C:\\Users\\u\\a", true,
         "C:\\Users\\u"},
        {"C:\\Users\\u\\", "x", "C:\\Users\\u\\x", "C:\\Users\\u", true, "C:\\Users\\u"},
        {"C:/Users/", "x", "C:/Users/x", "C:/Users", true, "C:/Users"},
        {"C:\\", "x", "C:\\x", "C:\\", true, "C:\\"},
        {"\\\\server\\share", "x", "\\\\server\\share\\x", "\\\\server\\share", true,
         "\\\\server\\share"},
        {"C:rel", "x", "C:rel\\x", "C:rel", false, "C:rel"},
        {"\\rooted", "x", "\\rooted\\x", "\\rooted", false, "\\rooted"},
    });
}

class AtomicWrite : public TempFolderTest {};

// Three writes in a row: a new file, a longer replacement, then empty content. After each one the
// listing holds only the target, so no temporary file is left beside it.
TEST_F(AtomicWrite, ReplacesTheWholeFileOrLeavesEverythingAsItWas) {
    const std::string target = Path("settings2.dat");
    const struct {
        const char* what;
        std::string bytes;
    } writes[] = {{"new file", "first\r\n"}, {"replaced", "second, longer\r\n"}, {"empty", ""}};
    for (const auto& w : writes) {
        SCOPED_TRACE(w.what);
        EXPECT_EQ(WriteFileAtomically(target, w.bytes, NewFileMode()), 0);
        EXPECT_EQ(TreeListing(folder_.path()),
                  (std::map<std::string, std::string>{{"settings2.dat", w.bytes}}));
    }

    // Failures: the folder is missing, or a folder holds the name.
    EXPECT_EQ(WriteFileAtomically(Path("missing/x.dat"), "x", NewFileMode()), ENOENT);
    // A folder holding the target's name must make the write fail. Only a nonzero result is
    // required, not a particular errno.
    fs::create_directory(Path("taken"));
    EXPECT_NE(WriteFileAtomically(Path("taken"), "x", NewFileMode()), 0);
    // Neither failure changed anything: the empty content of the last good write is still there,
    // and no temporary file is left.
    EXPECT_EQ(TreeListing(folder_.path()),
              (std::map<std::string, std::string>{{"settings2.dat", ""}, {"taken", "<dir>"}}));
}

TEST_F(AtomicWrite, GivesTheFileItsMode) {
    const std::string target = Path("downloader.exe");
    // Mode 0444 must leave no write bit for anyone, which is checked on every system through
    // testsys::ModeOf.
    ASSERT_EQ(WriteFileAtomically(target, "MZ", 0444), 0);
    EXPECT_EQ(testsys::ModeOf(target) & 0222, 0u);
    // A program stays writable for the next update.
    ASSERT_EQ(WriteFileAtomically(Path("other.exe"), "MZ", 0755), 0);
    EXPECT_NE(testsys::ModeOf(Path("other.exe")) & 0200, 0u);
    // The exact mode is compared only outside Windows.
    if (!testsys::kWindows) {
        EXPECT_EQ(testsys::ModeOf(Path("other.exe")), 0755u);
    }
}

class FolderPath : public TempFolderTest {};

TEST_F(FolderPath, MakesWhatIsMissingAndUndoesOnlyThat) {
    const std::string deepest = JoinPath(folder_.path().string(), "a/b/c");
    TFolderPath path;
    ASSERT_EQ(path.Create(deepest), 0);
    // Made lists only the folders this call created, outermost first: a, then a/b, then a/b/c.
    EXPECT_EQ(path.Made(),
              (std::vector<std::string>{JoinPath(folder_.path().string(), "a"),
                                        JoinPath(folder_.path().string(), "a/b"), deepest}));
    EXPECT_TRUE(fs::is_directory(deepest));
    // Again: everything is there, nothing is made.
    TFolderPath again;
    ASSERT_EQ(again.Create(deepest), 0);
    EXPECT_TRUE(again.Made().empty());
    // The empty listing afterwards shows that Undo removed all three folders, including a, which
    // held the other two.
    path.Undo();
    EXPECT_TRUE(TreeListing(folder_.path()).empty());
}

TEST_F(FolderPath, AFileInTheWayIsNamedAndNothingStays) {
    WriteFile(Path("file"), "x");
    const std::string blocked = JoinPath(folder_.path().string(), "file");
    TFolderPath path;
    // A regular file where a folder is needed gives ENOTDIR. FailedFolder names that file, not the
    // deepest path asked for, and since Made is empty nothing was created.
    EXPECT_EQ(path.Create(JoinPath(blocked, "x/y")), ENOTDIR);
    EXPECT_EQ(path.FailedFolder(), blocked);
    EXPECT_TRUE(path.Made().empty());
    EXPECT_EQ(TreeListing(folder_.path()), (std::map<std::string, std::string>{{"file", "x"}}));
}

// "new" plays the unpacked tree and "target" the install. a.txt exists in both and must be
// replaced; user.txt exists only in target and must survive. "old" is an empty folder passed as
// TInstallCommit's third argument.
class InstallCommit : public TempFolderTest {
protected:
    InstallCommit() {
        for (const char* folder : {"new", "old", "target"})
            fs::create_directory(Path(folder));
        WriteFile(Path("new/a.txt"), "new a");
        WriteFile(Path("new/sub/b.txt"), "new b");
        WriteFile(Path("new/sub/deeper/c.txt"), "new c");
        WriteFile(Path("target/a.txt"), "old a");
        WriteFile(Path("target/user.txt"), "the user's");
    }
    // Builds a fresh commit on each call, so every case runs on a new object.
    TInstallCommit Commit() {
        return TInstallCommit(JoinPath(folder_.path().string(), "new"),
                              JoinPath(folder_.path().string(), "target"),
                              JoinPath(folder_.path().string(), "old"));
    }
};

TEST_F(InstallCommit, MovesTheTreeInReplacingFiles) {
    TInstallCommit commit = Commit();
    ASSERT_TRUE(commit.Run()) << commit.FailedPath << ": " << commit.Problem;
    EXPECT_EQ(TreeListing(Path("target")), (std::map<std::string, std::string>{
                                               {"a.txt", "new a"},
                                               {"sub", "<dir>"},
                                               {"sub/b.txt", "new b"},
                                               {"sub/deeper", "<dir>"},
                                               {"sub/deeper/c.txt", "new c"},
                                               {"user.txt", "the user's"},
                                           }));
    // The lists hold paths relative to the target with '/' delimiters, parents before children.
    // user.txt is in none of them, because a file absent from the new tree is never touched.
    EXPECT_EQ(commit.ReplacedFiles, (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(commit.CreatedFiles, (std::vector<std::string>{"sub/b.txt", "sub/deeper/c.txt"}));
    EXPECT_EQ(commit.CreatedFolders, (std::vector<std::string>{"sub", "sub/deeper"}));
}

TEST_F(InstallCommit, AnythingInTheWayUndoesEveryStep) {
    const struct {
        const char* what;
        const char* folder; // made in the target, in the way of a file
        const char* file;   // made in the target, in the way of a folder
        const char* problem;
    } cases[] = {
        {"a folder where a file goes", "sub/deeper/c.txt", nullptr,
         "a folder is in the way of this file"},
        {"a file where a folder goes", nullptr, "sub", "a file is in the way of this folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left in target/sub, so each case meets only its own
        // obstacle.
        fs::remove_all(Path("target/sub"));
        if (c.folder) fs::create_directories(Path("target/") + c.folder);
        if (c.file) WriteFile(Path("target/") + c.file, "in the way");
        // The snapshot includes the obstacle. Matching it after the failed run means a.txt is back
        // to "old a" and no part of sub from the new tree remains.
        const auto before = TreeListing(Path("target"));
        TInstallCommit commit = Commit();
        EXPECT_FALSE(commit.Run());
        EXPECT_EQ(commit.Problem, c.problem);
        EXPECT_EQ(TreeListing(Path("target")), before);
        EXPECT_TRUE(commit.CreatedFiles.empty());
    }
}

class InsideFolder : public TempFolderTest {
protected:
    std::string Folder() const { return folder_.path().string(); }
};

TEST_F(InsideFolder, StatesAndRemovalsOfFilesAndFolders) {
    WriteFile(Path("sub/abc.txt"), "abc");
    fs::create_directories(Path("sub/empty"));
    const TFileState file = FileStateInside(Folder(), "sub/abc.txt");
    EXPECT_TRUE(file.Exists && file.Regular);
    EXPECT_EQ(file.Size, 3);
    EXPECT_EQ(file.Sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Unchanged compares a record entry of path, size and hex digest with what is on disk.
    EXPECT_TRUE(Unchanged(Folder(), {"sub/abc.txt", 3, file.Sha256}));
    // The size matches but the digest differs, so the file counts as changed.
    EXPECT_FALSE(Unchanged(Folder(), {"sub/abc.txt", 3, std::string(64, '0')}));

    const TFileState folder = FileStateInside(Folder(), "sub/empty");
    EXPECT_TRUE(folder.Exists);
    EXPECT_FALSE(folder.Regular);
    // A missing name and a path that goes through a regular file both read as "not there" rather
    // than as an error.
    for (const char* name : {"missing.txt", "sub/abc.txt/below"})
        EXPECT_FALSE(FileStateInside(Folder(), name).Exists) << name;

    // Order matters. "sub" is first refused with ENOTEMPTY while abc.txt and empty are still
    // inside, and removes cleanly at the end once both are gone. The two EINVAL rows must leave
    // abc.txt in place, because its removal later returns 0.
    const struct {
        const char* relative;
        bool isFolder;
        int error;
    } removals[] = {
        {"../outside", false, EINVAL},
        {"sub/./abc.txt", false, EINVAL},
        {"sub", true, ENOTEMPTY},
        {"sub/missing", false, ENOENT},
        {"sub/abc.txt", false, 0},
        {"sub/empty", true, 0},
        {"sub", true, 0},
    };
    for (const auto& r : removals)
        EXPECT_EQ(RemoveInside(Folder(), r.relative, r.isFolder), r.error) << r.relative;
    EXPECT_TRUE(TreeListing(folder_.path()).empty());
}

// install/sub is a link to a folder outside the install, and install/file is a link to a file
// outside it.
TEST_F(InsideFolder, PosixOnly_ALinkOnTheWayIsNeverFollowed) {
    if (testsys::kWindows) GTEST_SKIP() << "this program makes no links on Windows";
    WriteFile(Path("outside/secret.txt"), "keep");
    fs::create_directories(Path("install"));
    fs::create_directory_symlink(Path("outside"), Path("install/sub"));
    fs::create_symlink(Path("outside/secret.txt"), Path("install/file"));
    const std::string install = Path("install");
    for (const char* name : {"sub/secret.txt", "file"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(FileStateInside(install, name).Regular);
        EXPECT_EQ(OpenInside(install, name), -1);
        // A link met where a folder must be is "not a folder".
        EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
    }
    // Whether the link stands as a folder on the way ("sub/secret.txt") or is the target itself
    // ("sub"), removal is refused with ENOTDIR. The file outside keeps its content.
    EXPECT_EQ(RemoveInside(install, "sub/secret.txt", false), ENOTDIR);
    EXPECT_EQ(RemoveInside(install, "sub", true), ENOTDIR);
    EXPECT_EQ(ReadFile(Path("outside/secret.txt")), "keep");
}

TEST_F(InsideFolder, RecordLoadsOnlyWhenItIsOne) {
    // With no record file there is no record, and no exception is thrown.
    EXPECT_FALSE(LoadInstallRecord(Folder()));
    TInstallRecord record;
    record.Version = "1.0";
    // The space in the file name and the backslashes in the shortcut test that Text() and
    // LoadInstallRecord keep each value whole.
    record.Files = {{"sub/a b.txt", 3, std::string(64, 'f')}};
    record.Shortcuts = {"C:\\Users\\u\\Desktop\\x.lnk"};
    record.RegistryKeys = {"TarnwickDownloaderXP_0123abcd"};
    WriteFile(Path(TInstallRecord::FileName), record.Text());
    EXPECT_EQ(LoadInstallRecord(Folder()), record);
    // A record file that cannot be parsed is an Exception, not an empty result, and its message
    // must hold the record's full path.
    WriteFile(Path(TInstallRecord::FileName), "not a record\n");
    try {
        LoadInstallRecord(Folder());
        ADD_FAILURE() << "no exception";
    } catch (const Exception& error) {
        EXPECT_NE(error.Message.find(JoinPath(Folder(), TInstallRecord::FileName)),
                  std::string::npos)
            << error.Message;
    }
}

class SetupLogFile : public TempFolderTest {};

TEST_F(SetupLogFile, AppendsOneStampedLinePerWriteAndMakesItsFolders) {
    const std::string file = JoinPath(folder_.path().string(), "state/Brindle/setup.log");
    // The message's CR LF becomes two spaces on the same line, so "first run\r\nsecond line…" is
    // stored as "first run  second line…". The log's folders state/Brindle do not exist
    // beforehand.
    TSetupLog(file).Write("first run\r\nsecond line of a message");
    // A later run adds to what an earlier one wrote.
    TSetupLog(file).Write("second run");
    // Each line: the local time as "YYYY-MM-DD hh:mm:ss", two spaces, the text.
    constexpr std::string_view kStamp = "0000-00-00 00:00:00  ";
    // Each '0' in kStamp stands for any digit and every other character must match exactly, so
    // this checks the stamp's shape, not the time.
    auto stamped = [&](const std::string& line) {
        if (line.size() < kStamp.size()) return false;
        for (size_t i = 0; i < kStamp.size(); ++i) {
            const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
            if (kStamp[i] == '0' ? !digit : line[i] != kStamp[i]) return false;
        }
        return true;
    };
    std::vector<std::string> texts;
    const std::string log = ReadFile(file);
    EXPECT_TRUE(log.ends_with('\n')) << log;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(stamped(line)) << line;
        // std::min keeps substr in range for a line shorter than the stamp, which has already
        // failed the check above.
        texts.push_back(line.substr(std::min(line.size(), kStamp.size())));
    }
    EXPECT_EQ(texts,
              (std::vector<std::string>{"first run  second line of a message", "second run"}))
        << log;
}

// Members are built in declaration order, so steps_ is declared last: the four members it takes
// are constructed before it.
class SettingsFile : public TempFolderTest {
protected:
    SettingsFile() : steps_(settings_, http_, archive_, log_) {}
    TSetupSettings settings_;
    TPXHTTP http_;
    TQuarrier archive_;
    TSetupLog log_{Path("setup.log")};
    TSetupSteps steps_;
};

TEST_F(SettingsFile, HoldsBothFoldersInTheSystemsCodePageWithCrLf) {
    const std::string folder = folder_.path().string();
    const std::string file = Path("settings2.dat");
    const struct {
        const char* what;
        std::string matchMaker, game;
        std::string posixBytes, windowsBytes; // Windows: its Western code page
    } cases[] = {
        {"plain", "C:\\MM", "D:\\Game", "C:\\MM\r\nD:\\Game\r\n", "C:\\MM\r\nD:\\Game\r\n"},
        {"accented", "C:\\Müller", "C:\\Jeu é", "C:\\M\xC3\xBCller\r\nC:\\Jeu \xC3\xA9\r\n",
         "C:\\M\xFCller\r\nC:\\Jeu \xE9\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // WriteSettings writes settings2.dat into folder as the match maker folder and then the
        // game folder, each ending in CR LF. Reading it back with EarlierEngineFolders must give
        // the same strings, so the code page conversion works both ways.
        steps_.WriteSettings(folder, c.matchMaker, c.game);
        EXPECT_EQ(ReadFile(file), testsys::kWindows ? c.windowsBytes : c.posixBytes);
        const TEngineFolders read = EarlierEngineFolders(folder);
        EXPECT_EQ(read.MatchMaker, c.matchMaker);
        EXPECT_EQ(read.Game, c.game);
    }
}

TEST_F(SettingsFile, WindowsOnly_AFolderTheCodePageCannotHoldIsAFailedStep) {
    if (!testsys::kWindows) GTEST_SKIP() << "the system's code page is UTF-8 here";
    const std::string folder = folder_.path().string();
    steps_.WriteSettings(folder, "C:\\MM", "C:\\Game");
    // Kept so the failed write can be shown to leave the earlier file untouched.
    const std::string before = ReadFile(Path("settings2.dat"));
    try {
        steps_.WriteSettings(folder, "C:\\MM", "C:\\日本");
        ADD_FAILURE() << "no failure";
    } catch (const ESetupStepFailed& failure) {
        // Only the folder at fault is named.
        EXPECT_EQ(failure.Message, "Cannot write " + JoinPath(folder, "settings2.dat") +
                                       ": The game folder \"C:\\日本\" holds \"日\", which the "
                                       "engine's code page (Windows-1252) cannot hold.");
    }
    EXPECT_EQ(ReadFile(Path("settings2.dat")), before);
    // An accent typed apart from its letter is written as the code page's letter.
    steps_.WriteSettings(folder, "C:\\Jeux e\u0301te\u0301", "C:\\Game");
    EXPECT_EQ(ReadFile(Path("settings2.dat")), "C:\\Jeux \xE9t\xE9\r\nC:\\Game\r\n");
}

} // namespace
