// The item loop of extraction: passwords, cancels, options, failures and their answers, and
// names that would lead outside the destination.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "archive/EQRException.h"
#include "archive/QRPrompts.h"
#include "archive/TQuarrier.h"
#include "platform/FileStatus.h"
#include "platform/FileSystem.h"
#include "platform/SystemTraits.h"
#include "tests/archive/ExtractFixtures.h"

using namespace fixtures;

namespace {

// The source tree of the fixtures zipped with the preset password.
std::string ZipTree(const TempFolder& t) {
    // Builds the fixture tree below src and zips it from inside src, so every stored name starts
    // with tree/ and carries the preset password. The helper's status is checked with EXPECT, so
    // the archive path is returned even if the helper failed.
    MakeSourceTree(t, "src/tree");
    const std::string archive = t / "tree.zip";
    EXPECT_EQ(MakeArchiveRefusingWrongPasswords("cd " + Quote(t / "src") + " && zip -q -r -P " +
                                                    Quote(kPresetPassword) + " " + Quote(archive) +
                                                    " tree",
                                                archive),
              0);
    return archive;
}

TEST(ExtractPassword, WrongPasswordIsAskedAgainUntilTheHandlerGivesTheRightOne) {
    TempFolder t;
    Extraction x(ZipTree(t), t / "dest", "wrong");
    std::vector<std::string> asked;
    // The first answer is still wrong and the second is the preset one. The handler is asked again
    // for the same entry until the password works.
    x.Q.OnPassword = [&](TQRBaseArchiver*, const std::string& name, std::string& password,
                         bool& skip) {
        asked.push_back(name);
        password = asked.size() == 1 ? "still wrong" : kPresetPassword;
        skip = false;
    };
    x.Run();
    // Asked twice for the first encrypted entry; the accepted password serves the rest.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], asked[1]);
    // The password that worked stays in Q.Password and serves the remaining encrypted entries
    // without another question.
    EXPECT_EQ(x.Q.Password, kPresetPassword);
    EXPECT_TRUE(x.Failures.empty());
    EXPECT_EQ(ReadFile(t / "dest/tree/sub/dir/deep.txt"), TextBytes(70000));
}

TEST(ExtractPassword, SkippedEntriesLeaveNoFileAndNoFailure) {
    TempFolder t;
    Extraction x(ZipTree(t), t / "dest", "");
    int asked = 0;
    // Skips every entry, so each of the five files asks once and nothing is written.
    x.Q.OnPassword = [&](TQRBaseArchiver*, const std::string&, std::string&, bool& skip) {
        ++asked;
        skip = true;
    };
    x.Run();
    EXPECT_TRUE(x.Failures.empty());
    EXPECT_EQ(asked, 5); // every file, the empty one too: it carries a cipher header
    EXPECT_TRUE(RegularFilesBelow(t / "dest").empty());
    // Skipped entries still count as processed, unlike items declined through
    // OnConfirmProcessFile.
    EXPECT_EQ(x.Q.ProcessedCount, x.Q.SelectedCount);
}

TEST(ExtractPassword, WithoutHandlerTheBuiltInBoxCancelsAndSkips) {
    TempFolder t;
    // With no OnPassword handler and no prompts installed, the built-in box is used. The wrong
    // password stays in place, every encrypted entry is skipped and no failure is reported.
    Extraction x(ZipTree(t), t / "dest", "wrong");
    x.Run();
    EXPECT_TRUE(x.Failures.empty());
    EXPECT_EQ(x.Q.Password, "wrong");
    EXPECT_TRUE(RegularFilesBelow(t / "dest").empty());
}

TEST(ExtractCancel, CancelAtTheFirstChunkLeavesNoOutputAndEndsTheRun) {
    TempFolder t;
    Extraction x(ZipTree(t), t / "dest", kPresetPassword);
    int fileEnds = 0;
    // Cancels at the first data chunk of any file and counts the files that reach ppEnd.
    x.Q.OnFileProgress = [&](TQRBaseArchiver*, const std::string&, double, TQRProcessOperation,
                             TQRProgressPhase phase, bool& cancel) {
        if (phase == ppProcess) cancel = true;
        if (phase == ppEnd) ++fileEnds;
    };
    std::vector<TQRProgressPhase> overall;
    x.Q.OnOverallProgress = [&](TQRBaseArchiver*, double, TQRProcessOperation,
                                TQRProgressPhase phase, bool&) { overall.push_back(phase); };
    x.Run();
    EXPECT_TRUE(x.Q.Cancelled);
    EXPECT_TRUE(x.Failures.empty());
    // Only files without data (no chunk to cancel in) may have been written before.
    for (const std::string& f : RegularFilesBelow(t / "dest"))
        EXPECT_EQ(f, "tree/empty.dat");
    // Even after a cancel, the overall events begin with ppStart and end with ppEnd.
    EXPECT_EQ(overall.front(), ppStart);
    EXPECT_EQ(overall.back(), ppEnd);
    // The cancelled item and every item after it are left out of ProcessedCount.
    EXPECT_LT(x.Q.ProcessedCount, x.Q.SelectedCount);
}

TEST(ExtractCancel, CancelAtTheStartEventDoesNothing) {
    TempFolder t;
    Extraction x(ZipTree(t), t / "dest", kPresetPassword);
    std::vector<TQRProgressPhase> overall;
    // Cancelling in the overall ppStart event stops the run before any item. No further phase
    // arrives and the destination folder is never created.
    x.Q.OnOverallProgress = [&](TQRBaseArchiver*, double, TQRProcessOperation,
                                TQRProgressPhase phase, bool& cancel) {
        overall.push_back(phase);
        cancel = true;
    };
    x.Run();
    EXPECT_FALSE(fs::exists(t / "dest"));
    EXPECT_EQ(overall, std::vector<TQRProgressPhase>{ppStart});
}

TEST(ExtractOptions, CreateDirsOffWritesEveryFileIntoTheBaseFolder) {
    TempFolder t;
    Extraction x(ZipTree(t), t / "dest", kPresetPassword);
    // With CreateDirs off, every file lands under its own name directly in BaseDir, which the test
    // creates first. The tree's file names are all distinct, so no two items collide.
    x.Q.Options.CreateDirs = false;
    fs::create_directories(t / "dest");
    x.Run();
    EXPECT_TRUE(x.Failures.empty());
    EXPECT_EQ(
        RegularFilesBelow(t / "dest"),
        (std::vector<std::string>{"big.bin", "deep.txt", "empty.dat", "random.bin", "readme.txt"}));
    EXPECT_EQ(ReadFile(t / "dest/deep.txt"), TextBytes(70000));
}

TEST(ExtractOptions, RecurseOffSelectsOnlyTheMasksFolder) {
    TempFolder t;
    Extraction x(ZipTree(t), t / "dest", kPresetPassword);
    x.Q.Options.Recurse = false;
    x.Run("tree/*.*");
    EXPECT_TRUE(x.Failures.empty());
    EXPECT_EQ(RegularFilesBelow(t / "dest"),
              (std::vector<std::string>{"tree/big.bin", "tree/empty.dat", "tree/readme.txt"}));
}

TEST(ExtractOptions, MaskSelectsByFileNamePartInAnyFolder) {
    TempFolder t;
    Extraction x(ZipTree(t), t / "dest", kPresetPassword);
    // The mask is matched against the file-name part in every folder and ignores letter case, so
    // "*.TXT" finds both lower-case .txt files.
    x.Run("*.TXT");
    EXPECT_EQ(RegularFilesBelow(t / "dest"),
              (std::vector<std::string>{"tree/readme.txt", "tree/sub/dir/deep.txt"}));
}

TEST(ExtractOptions, ReadOnlyDestinationIsReplacedUnlessReplaceReadOnlyIsOff) {
    // Runs once with ReplaceReadOnly on and once off, each in a fresh folder, after making the
    // existing file read-only with mode 0444. No failure is expected either way: with the option
    // off, the old content simply stays.
    for (bool replace : {true, false}) {
        TempFolder t;
        Extraction x(ZipTree(t), t / "dest", kPresetPassword);
        x.Q.Options.ReplaceReadOnly = replace;
        WriteFile(t / "dest/tree/readme.txt", "old");
        ::chmod((t / "dest/tree/readme.txt").c_str(), 0444);
        x.Run();
        EXPECT_TRUE(x.Failures.empty());
        EXPECT_EQ(ReadFile(t / "dest/tree/readme.txt"), replace ? TextBytes(5000) : "old")
            << replace;
    }
}

TEST(ExtractOptions, OverwriteNeverKeepsAnExistingFile) {
    TempFolder t;
    Extraction x(ZipTree(t), t / "dest", kPresetPassword);
    x.Q.Options.OverwriteMode = omNever;
    WriteFile(t / "dest/tree/readme.txt", "old");
    x.Run();
    EXPECT_EQ(ReadFile(t / "dest/tree/readme.txt"), "old");
    EXPECT_EQ(ReadFile(t / "dest/tree/sub/dir/deep.txt"), TextBytes(70000));
}

TEST(ExtractOptions, OverwriteByTimeAndByQuestion) {
    // The hand-made items carry 2024-05-06 07:08:10; the existing file is a day older or newer.
    struct Case {
        const char* Name;
        TQROverwriteMode Mode;
        int DayShift;
        bool Confirm; // the OnConfirmOverwrite answer for omPrompt
        bool Replaced;
    };
    // omIfNewer replaces only an older existing file and omIfOlder only a newer one; omPrompt
    // follows the handler's answer.
    for (const Case& c : {Case{"if newer, older file", omIfNewer, -1, false, true},
                          Case{"if newer, newer file", omIfNewer, +1, false, false},
                          Case{"if older, older file", omIfOlder, -1, false, false},
                          Case{"if older, newer file", omIfOlder, +1, false, true},
                          Case{"prompt, declined", omPrompt, 0, false, false},
                          Case{"prompt, confirmed", omPrompt, 0, true, true}}) {
        TempFolder t;
        WriteFile(t / "a.zip", BuildZip({{"a.txt", "new"}}));
        WriteFile(t / "dest/a.txt", "old");
        // Shifts the existing file by DayShift × 86400 seconds from FixedTime(): -1 makes it a day
        // older than the item and +1 a day newer.
        SetTime(t / "dest/a.txt", FixedTime() + c.DayShift * 86400);
        Extraction x(t / "a.zip", t / "dest", "");
        x.Q.Options.OverwriteMode = c.Mode;
        std::string asked;
        x.Q.OnConfirmOverwrite = [&](TQRBaseArchiver*, const std::string& source, std::string& dest,
                                     bool& confirm) {
            asked = source + " -> " + dest;
            confirm = c.Confirm;
        };
        x.Run();
        EXPECT_EQ(ReadFile(t / "dest/a.txt"), c.Replaced ? "new" : "old") << c.Name;
        // OnConfirmOverwrite is called only in omPrompt mode, with the stored name as source and
        // the full destination path as dest.
        EXPECT_EQ(asked.empty(), c.Mode != omPrompt) << c.Name;
        if (c.Mode == omPrompt) {
            EXPECT_EQ(asked, "a.txt -> " + (t / "dest/a.txt")) << c.Name;
        }
        EXPECT_EQ(x.Q.ProcessedCount, 1) << c.Name; // a file left alone still counts
    }
}

TEST(ExtractOptions, DeclinedItemsAreNeitherWrittenNorCounted) {
    TempFolder t;
    WriteFile(t / "two.zip", BuildZip({{"a.txt", "a"}, {"b.txt", "b"}}));
    Extraction x(t / "two.zip", t / "dest", "");
    // Declines a.txt, so it is neither written nor counted in ProcessedCount, while SelectedCount
    // still counts both items.
    x.Q.OnConfirmProcessFile = [](TQRBaseArchiver*, const std::string& name, TQRProcessOperation,
                                  bool& confirm) { confirm = name != "a.txt"; };
    x.Run();
    EXPECT_EQ(RegularFilesBelow(t / "dest"), std::vector<std::string>{"b.txt"});
    EXPECT_EQ(x.Q.ProcessedCount, 1);
    EXPECT_EQ(x.Q.SelectedCount, 2);
}

TEST(ExtractProgress, ThreeMiBStoredItemReportsThreeChunks) {
    TempFolder t;
    // 3 << 20 = 3,145,728 random bytes, stored uncompressed (-0) and encrypted with the preset
    // password.
    const std::string data = RandomBytes(3 << 20, 3);
    WriteFile(t / "src/big.bin", data);
    ASSERT_EQ(RunShell("cd " + Quote(t / "src") + " && zip -q -0 -P " + Quote(kPresetPassword) +
                       " " + Quote(t / "big.zip") + " big.bin"),
              0);
    Extraction x(t / "big.zip", t / "dest", kPresetPassword);
    std::vector<std::pair<TQRProgressPhase, double>> file, overall;
    x.Q.OnFileProgress = [&](TQRBaseArchiver*, const std::string& name, double progress,
                             TQRProcessOperation op, TQRProgressPhase phase, bool&) {
        EXPECT_EQ(name, "big.bin");
        EXPECT_EQ(op, opExtract);
        file.emplace_back(phase, progress);
    };
    x.Q.OnOverallProgress = [&](TQRBaseArchiver*, double progress, TQRProcessOperation,
                                TQRProgressPhase phase,
                                bool&) { overall.emplace_back(phase, progress); };
    x.Run();
    // There is one ppProcess event per chunk, each carrying the share done before that chunk (0,
    // 100/3 and 200/3), then ppEnd at 100. With a single item, the overall progress must follow
    // the same steps as the file progress.
    const std::vector<std::pair<TQRProgressPhase, double>> expected{{ppStart, 0.0},
                                                                    {ppProcess, 0.0},
                                                                    {ppProcess, 100.0 / 3},
                                                                    {ppProcess, 200.0 / 3},
                                                                    {ppEnd, 100.0}};
    for (const auto* seen : {&file, &overall}) {
        ASSERT_EQ(seen->size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ((*seen)[i].first, expected[i].first) << i;
            // Thirds are not exact in double, so values are compared within 1e-9.
            EXPECT_NEAR((*seen)[i].second, expected[i].second, 1e-9) << i;
        }
    }
    EXPECT_TRUE(ReadFile(t / "dest/big.bin") == data);
}

TEST(ExtractCorrupted, KeptWhenAskedForWithoutAFailure) {
    TempFolder t;
    // The same hand-made entry fails as BadSizeOrChecksum elsewhere. With ExtractCorruptedFiles
    // on, the ten bytes it does hold are written and no failure is raised.
    WriteFile(t / "cut.zip", BuildZip({{"cut.bin", "0123456789", 0, 20, 0x20, -1, 1000}}));
    Extraction x(t / "cut.zip", t / "dest", "");
    x.Q.ExtractCorruptedFiles = true;
    x.Run();
    EXPECT_TRUE(x.Failures.empty());
    EXPECT_EQ(ReadFile(t / "dest/cut.bin"), "0123456789");
}

// Items whose data cannot be decoded, hand-made.
struct BadItemCase {
    const char* Name;
    RawEntry Entry;
    bool ExtractCorrupted;
    QRCode NativeError;
};

// Parameterised by BadItemCase; each instance's test name is taken from Name.
class BadItem : public ::testing::TestWithParam<BadItemCase> {};

// Whatever ExtractCorrupted says, exactly one failure with this code and the entry's name is
// reported and no output file remains.
TEST_P(BadItem, FailsWithItsCodeAndLeavesNoFile) {
    const BadItemCase& c = GetParam();
    TempFolder t;
    WriteFile(t / "bad.zip", BuildZip({c.Entry}));
    Extraction x(t / "bad.zip", t / "dest", "");
    x.Q.ExtractCorruptedFiles = c.ExtractCorrupted;
    x.Run();
    ASSERT_EQ(x.Failures.size(), 1u);
    EXPECT_EQ(x.Failures[0].NativeError, NativeCode(c.NativeError));
    EXPECT_EQ(x.Failures[0].Name, c.Entry.Name);
    EXPECT_TRUE(RegularFilesBelow(t / "dest").empty());
}

// Unsupported methods fail even when corrupted files would be kept. Size mismatches fail both when
// stored data is short and when there is more data than declared.
INSTANTIATE_TEST_SUITE_P(
    Items, BadItem,
    ::testing::Values(
        BadItemCase{"Deflate64", {"d64.bin", "data", 9, 21}, false, QRCode::UnsupportedMethod},
        BadItemCase{"Deflate64EvenWhenCorruptedAreKept",
                    {"d64.bin", "data", 9, 21},
                    true,
                    QRCode::UnsupportedMethod},
        BadItemCase{"UnknownMethodOfVersion10",
                    {"m77.bin", "data", 77, 10},
                    false,
                    QRCode::UnsupportedMethod},
        BadItemCase{"StoredDataTooShort",
                    {"short.bin", "0123456789", 0, 20, 0x20, -1, 1000},
                    false,
                    QRCode::BadSizeOrChecksum},
        BadItemCase{"MoreDataThanDeclared",
                    {"bomb.bin", std::string(5000, 'x'), 0, 20, 0x20, -1, 10},
                    false,
                    QRCode::BadSizeOrChecksum}),
    [](const ::testing::TestParamInfo<BadItemCase>& p) { return p.param.Name; });

// Records what the built-in dialogs would show and answers them.
class RecordingPrompts : public TQRPrompts {
public:
    // The button returned from every message box; it stays Ignore unless a test sets another.
    TQRButton Answer = qbIgnore;
    // The text and button mask of each box, in the order the boxes were shown.
    std::vector<std::pair<std::string, unsigned>> Shown;
    TQRButton MessageBox(const std::string& text, unsigned buttons) override {
        Shown.emplace_back(text, buttons);
        return Answer;
    }
    // Returns false for every input box.
    bool InputBox(const std::string&, const std::string&, std::string&) override { return false; }
};

// Installs the recorder through SetQRPrompts for the scope's lifetime and sets nullptr on exit, so
// the recorder does not outlive the test that owns it.
struct PromptScope {
    explicit PromptScope(TQRPrompts& p) { SetQRPrompts(&p); }
    ~PromptScope() { SetQRPrompts(nullptr); }
};

TEST(ExtractFailureBox, TruncatedItemShowsTheDiskFullBoxAndFollowsItsAnswer) {
    TempFolder t;
    WriteFile(t / "cut.zip", BuildZip({{"cut.bin", "0123456789", 0, 20, 0x20, -1, 1000},
                                       {"good.txt", "fine", 0, 20}}));
    struct AnswerCase {
        TQRButton Answer;
        bool GoodExtracted;
        size_t Shown;
    };
    // With Ignore, extraction moves on to good.txt; with Abort, the run ends before it. Either way
    // exactly one box is shown, for cut.bin, and no cut.bin output is left.
    for (const AnswerCase& c : {AnswerCase{qbIgnore, true, 1}, AnswerCase{qbAbort, false, 1}}) {
        RecordingPrompts prompts;
        prompts.Answer = c.Answer;
        PromptScope scope(prompts);
        TQuarrier q;
        q.FileName = t / "cut.zip";
        q.BaseDir = t / "dest";
        q.OpenArchive();
        q.ExtractFiles("*.*", kSearchAnyItem, "");
        q.CloseArchive();
        ASSERT_EQ(prompts.Shown.size(), c.Shown);
        // The box joins the full exception message with a fixed note about disk space and offers
        // Abort, Retry and Ignore together.
        EXPECT_EQ(prompts.Shown[0].first,
                  "Invalid size or check sum of file or unsupported compression format - Native "
                  "error: 00008. File processing error, possibly disk is full");
        EXPECT_EQ(prompts.Shown[0].second, unsigned{qbAbort | qbRetry | qbIgnore});
        EXPECT_FALSE(fs::exists(t / "dest/cut.bin"));
        EXPECT_EQ(fs::exists(t / "dest/good.txt"), c.GoodExtracted);
        // Clears the destination so the next answer starts from an empty folder.
        fs::remove_all(t / "dest");
    }
}

TEST(ExtractFailureBox, RetryRepeatsTheItem) {
    TempFolder t;
    WriteFile(t / "cut.zip", BuildZip({{"cut.bin", "0123456789", 0, 20, 0x20, -1, 1000}}));
    TQuarrier q;
    q.FileName = t / "cut.zip";
    q.BaseDir = t / "dest";
    int attempts = 0;
    // Answers Retry twice and then Ignore. Each retry reads the entry again and fails again, so
    // the handler runs three times.
    q.OnProcessFileFailure = [&](TQRBaseArchiver*, const std::string&, TQRProcessOperation, int,
                                 int, const std::string&, TQRAction& action) {
        action = ++attempts < 3 ? actRetry : actIgnore;
    };
    q.OpenArchive();
    q.ExtractFiles("*.*", kSearchAnyItem, "");
    EXPECT_EQ(attempts, 3);
}

// Stored names that would reach outside the destination fail saying why and write nothing
// anywhere.
struct UnsafeNameCase {
    const char* Name;
    const char* Reason;
};

class UnsafeName : public ::testing::TestWithParam<UnsafeNameCase> {};

TEST_P(UnsafeName, FailsWithoutWritingOutside) {
    TempFolder t;
    // Each unsafe name sits beside a plain ok.txt: only the unsafe one may fail, and ok.txt must
    // still be written.
    const std::string name = GetParam().Name;
    WriteFile(t / "evil.zip", BuildZip({{name, "evil"}, {"ok.txt", "fine"}}));
    fs::create_directories(t / "root/dest");
    Extraction x(t / "evil.zip", t / "root/dest", "");
    x.Run();
    ASSERT_EQ(x.Failures.size(), 1u);
    EXPECT_EQ(x.Failures[0].NativeError, NativeCode(QRCode::CannotCreateOutput));
    // The message names the stored entry in quotes, followed by a colon and the reason.
    EXPECT_NE(x.Failures[0].Message.find(std::string("Cannot create file \"") + x.Failures[0].Name +
                                         "\": " + GetParam().Reason),
              std::string::npos)
        << x.Failures[0].Message;
    EXPECT_EQ(RegularFilesBelow(t / "root"), std::vector<std::string>{"dest/ok.txt"});
    // An absolute name must not be written at the file-system root either.
    EXPECT_FALSE(fs::exists("/abs"));
}

// Both separators and drive letters are covered: a backslash ".." counts as a parent step, and
// "C:/" or "c:\" counts as an absolute path.
INSTANTIATE_TEST_SUITE_P(Names, UnsafeName,
                         ::testing::Values(UnsafeNameCase{"../a", "`..` component"},
                                           UnsafeNameCase{"/abs", "absolute path"},
                                           UnsafeNameCase{"a/../../b", "`..` component"},
                                           UnsafeNameCase{"C:/x", "absolute path"},
                                           UnsafeNameCase{"..\\c", "`..` component"},
                                           UnsafeNameCase{"sub\\..\\..\\d", "`..` component"},
                                           UnsafeNameCase{"c:\\windows\\e", "absolute path"}));

TEST(UnsafeName, PosixOnly_SymbolicLinksInTheTreeDoNotLeadOutside) {
    // Skipped where the platform has no symbolic links.
    if (!kSymbolicLinks) GTEST_SKIP() << "no symbolic links here";
    TempFolder t;
    fs::create_directories(t / "outside");
    fs::create_directories(t / "dest/inner");
    // dest/link leads to a folder outside dest, dest/file.txt to a file outside, and dest/inlink
    // to a folder inside dest.
    fs::create_symlink(t / "outside", t / "dest/link");
    WriteFile(t / "outside/target.txt", "untouched");
    fs::create_symlink(t / "outside/target.txt", t / "dest/file.txt");
    fs::create_symlink(t / "dest/inner", t / "dest/inlink");
    WriteFile(t / "links.zip", BuildZip({{"link/evil.txt", "evil"},
                                         {"link/new/evil.txt", "evil"},
                                         {"file.txt", "evil"},
                                         {"inlink/ok.txt", "fine"}}));
    Extraction x(t / "links.zip", t / "dest", "");
    x.Run();
    // The items through link/ and the one at file.txt fail, including link/new/evil.txt, whose
    // folder does not exist yet. Only inlink/ok.txt succeeds.
    ASSERT_EQ(x.Failures.size(), 3u);
    for (const Failure& f : x.Failures) {
        EXPECT_EQ(f.NativeError, NativeCode(QRCode::CannotCreateOutput)) << f.Name;
        EXPECT_NE(f.Message.find("would be written through a symbolic link"), std::string::npos)
            << f.Message;
    }
    EXPECT_EQ(RegularFilesBelow(t / "outside"), std::vector<std::string>{"target.txt"});
    EXPECT_EQ(ReadFile(t / "outside/target.txt"), "untouched");
    // A link that stays inside the destination is followed.
    EXPECT_EQ(ReadFile(t / "dest/inner/ok.txt"), "fine");
}

TEST(ExtractOther, BothSeparatorsMakeFolders) {
    TempFolder t;
    // Backslash and slash both split folders, so each item lands two folders deep.
    WriteFile(t / "seps.zip", BuildZip({{"win\\sub\\a.txt", "a"}, {"unix/sub/b.txt", "b"}}));
    Extraction x(t / "seps.zip", t / "dest", "");
    x.Run();
    EXPECT_TRUE(x.Failures.empty());
    EXPECT_EQ(ReadFile(t / "dest/win/sub/a.txt"), "a");
    EXPECT_EQ(ReadFile(t / "dest/unix/sub/b.txt"), "b");
}

TEST(ExtractOther, NotOpenAndEmptySelectionAreTold) {
    TQuarrier q;
    try {
        // ExtractFiles before OpenArchive throws ArchiveNotOpen rather than reporting through an
        // event.
        q.ExtractFiles("*.*", kSearchAnyItem, "");
        FAIL();
    } catch (const EQRException& e) {
        EXPECT_EQ(e.NativeError, NativeCode(QRCode::ArchiveNotOpen));
    }
    TempFolder t;
    WriteFile(t / "one.zip", BuildZip({{"a.txt", "a"}}));
    Extraction x(t / "one.zip", t / "dest", "");
    std::vector<TQRProgressPhase> overall;
    x.Q.OnOverallProgress = [&](TQRBaseArchiver*, double, TQRProcessOperation,
                                TQRProgressPhase phase, bool&) { overall.push_back(phase); };
    // A mask that matches nothing still sends ppStart and ppEnd, but no destination folder is
    // created.
    x.Run("nothing*.xyz");
    EXPECT_EQ(overall, (std::vector<TQRProgressPhase>{ppStart, ppEnd}));
    EXPECT_FALSE(fs::exists(t / "dest"));
}

} // namespace
