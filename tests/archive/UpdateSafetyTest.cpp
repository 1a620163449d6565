// An update never loses the archive: the new one is written beside it and takes its place only
// when complete. A write failure at any phase of the commit, a full disk or a process killed
// at any point leaves either the old archive byte for byte or the complete new one, and no
// temporary file.
#include <gtest/gtest.h>

#include "tests/archive/UpdateFixtures.h"

using namespace fixtures;

namespace {

// Everything in the archive's folder but the archive and the sources.
std::vector<std::string> StrayFiles(const TempFolder& t) {
    std::vector<std::string> stray;
    for (auto& e : fs::directory_iterator(t.path())) {
        const std::string name = e.path().filename().string();
        if (name != "a.zip" && name != "src" && name != "tmp" && name != "disk")
            stray.push_back(name);
    }
    for (auto& e : fs::directory_iterator(t / "tmp"))
        stray.push_back(e.path().string());
    return stray;
}

// The change every test commits: a deletion in front (the rest moves), a rename and a new
// entry big enough to be written in several chunks.
void QueueChange(TQuarrier& q) {
    q.BeginUpdate();
    q.DeleteFiles("b.txt");
    q.RenameFile("c.txt", "c-renamed.txt");
    q.AddFiles("new.bin");
    q.EndUpdate();
}

const char kNewNames[] = "a.txt\nc-renamed.txt\nd.txt\ne.txt\nnew.bin\n";
const char kOldNames[] = "a.txt\nb.txt\nc.txt\nd.txt\ne.txt\n";

using testsys::TFileSizeLimit;

struct PhaseCase {
    const char* Name;
    // Where the new archive's writing stops, from the archive the same change gives.
    std::function<size_t(const std::string& before, const std::string& after)> Limit;
};

class UpdateWriteFailure : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(UpdateWriteFailure, PosixOnly_LeavesTheOldArchiveByteForByte) {
    if (!testsys::kFileSizeLimits) GTEST_SKIP() << "no limit on the size of written files here";
    TempFolder t;
    const std::string archive = MakeFiveFileArchive(t);
    WriteFile(t / "src/new.bin", RandomBytes(3 << 20, 3));
    const std::string before = ReadFile(archive);

    // The same change without a limit shows where each phase lies in the new archive.
    std::string after;
    {
        TempFolder model;
        const std::string copy = model / "a.zip";
        fs::copy_file(archive, copy);
        Updater u(model, copy);
        u.Archiver.BaseDir = t / "src";
        u.Archiver.OpenArchive();
        QueueChange(u.Archiver);
        u.Archiver.CloseArchiveChecked();
        after = ReadFile(copy);
        ASSERT_EQ(NamesIn(copy, model), kNewNames);
    }
    const size_t limit = GetParam().Limit(before, after);
    ASSERT_LT(limit, after.size());

    Updater u(t, archive);
    std::string reported;
    u.Archiver.OnProcessFileFailure = [&](TQRBaseArchiver*, const std::string&, TQRProcessOperation,
                                          int, int, const std::string& message, TQRAction& action) {
        reported += message;
        action = actAbort;
    };
    u.Archiver.OpenArchive();
    {
        TFileSizeLimit fsize(limit);
        try {
            QueueChange(u.Archiver);
            u.Archiver.CloseArchiveChecked();
        } catch (const EQRException& e) {
            reported += e.Message;
        }
    }
    EXPECT_EQ(ReadFile(archive), before);
    EXPECT_NE(reported.find("File too large while writing " + archive), std::string::npos)
        << reported;
    EXPECT_EQ(StrayFiles(t), std::vector<std::string>{});
    EXPECT_EQ(NamesIn(archive, t), kOldNames);
    EXPECT_EQ(RunShell("unzip -t " + Quote(archive)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, UpdateWriteFailure,
    ::testing::Values(PhaseCase{"CopyOfTheUnchangedFront",
                                [](const std::string& before, const std::string&) {
                                    return LocalOffsetOf(before, "b.txt") / 2;
                                }},
                      PhaseCase{"CopyOfAKeptEntry",
                                [](const std::string&, const std::string& after) {
                                    return LocalOffsetOf(after, "d.txt") + 100;
                                }},
                      PhaseCase{"RenamedEntry",
                                [](const std::string&, const std::string& after) {
                                    return LocalOffsetOf(after, "c-renamed.txt") + 10;
                                }},
                      PhaseCase{"NewEntryData",
                                [](const std::string&, const std::string& after) {
                                    return LocalOffsetOf(after, "new.bin") + (2 << 20);
                                }},
                      PhaseCase{"CentralDirectory",
                                [](const std::string&, const std::string& after) {
                                    return DirectoryOffsetOf(after) + 60;
                                }},
                      PhaseCase{"EndRecord",
                                [](const std::string&, const std::string& after) {
                                    return after.size() - 5;
                                }}),
    [](const auto& p) { return std::string(p.param.Name); });

// A child process runs the change and ends itself with SIGKILL at its n-th progress event:
// before anything is written, inside the new entry, and after the new archive is in place.
TEST(UpdateKill, PosixOnly_TheArchiveHoldsTheOldOrTheCompleteNewEntries) {
    // A death test's child is a copy of the test process only where fork exists; elsewhere it
    // starts anew and cannot work on this test's folder.
    if (testsys::kWindows) GTEST_SKIP() << "no fork: the killed update cannot share the folder";
    TempFolder t;
    const std::string archive = MakeFiveFileArchive(t);
    WriteFile(t / "src/new.bin", RandomBytes(3 << 20, 4));
    const std::string before = ReadFile(archive);

    bool sawOld = false;
    bool sawNew = false;
    bool finished = false;
    // Events at growing distances: the first ones, some inside the data, the last ones.
    for (int killAt = 1, round = 0; round < 24 && !finished; killAt += 1 + killAt / 3, ++round) {
        SCOPED_TRACE(killAt);
        fs::remove(archive);
        WriteFile(archive, before);
        // The update runs in a child process that is killed at its killAt-th event.
        const auto update = [&] {
            Updater u(t, archive);
            int events = 0;
            const auto count = [&] {
                if (++events == killAt) testsys::KillSelf();
            };
            u.Archiver.OnOverallProgress = [&](TQRBaseArchiver*, double, TQRProcessOperation,
                                               TQRProgressPhase, bool&) { count(); };
            u.Archiver.OnFileProgress = [&](TQRBaseArchiver*, const std::string&, double,
                                            TQRProcessOperation, TQRProgressPhase,
                                            bool&) { count(); };
            u.Archiver.OpenArchive();
            QueueChange(u.Archiver);
            u.Archiver.CloseArchiveChecked();
            std::exit(0);
        };
        int ending = -1;
        const auto record = [&](int status) {
            ending = status;
            return true; // judged below
        };
        EXPECT_EXIT(update(), record, "");
        finished = testsys::ExitedWithZero(ending);
        if (!finished) {
            ASSERT_TRUE(testsys::WasKilled(ending)) << ending;
        }

        const std::string names = NamesIn(archive, t);
        const bool old = ReadFile(archive) == before;
        sawOld = sawOld || old;
        sawNew = sawNew || names == kNewNames;
        EXPECT_TRUE(old || names == kNewNames) << names;
        EXPECT_EQ(RunShell("unzip -t " + Quote(archive)), 0);
        EXPECT_EQ(StrayFiles(t), std::vector<std::string>{});
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(sawOld);
    EXPECT_TRUE(sawNew);
}

// A small file system of its own (root may mount one; others skip).
class TSmallDisk {
public:
    explicit TSmallDisk(const std::string& folder) : folder_(folder) {
        fs::create_directories(folder);
        mounted_ = RunShell("mount -t tmpfs -o size=1m tmpfs " + Quote(folder)) == 0;
    }
    ~TSmallDisk() {
        if (mounted_) RunShell("umount " + Quote(folder_));
    }
    bool Mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

TEST(UpdateDiskFull, SaysSoNamingTheArchiveAndKeepsIt) {
    TempFolder t;
    TSmallDisk disk(t / "disk");
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string made = MakeFiveFileArchive(t);
    const std::string archive = t / "disk/a.zip";
    fs::copy_file(made, archive);
    const std::string before = ReadFile(archive);
    WriteFile(t / "src/new.bin", RandomBytes(2 << 20, 5));

    Updater u(t, archive);
    std::string reported;
    u.Archiver.OnProcessFileFailure = [&](TQRBaseArchiver*, const std::string&, TQRProcessOperation,
                                          int native, int, const std::string& message,
                                          TQRAction& action) {
        EXPECT_EQ(native, 67);
        reported = message;
        action = actAbort;
    };
    u.Archiver.OpenArchive();
    u.Archiver.AddFiles("new.bin");
    u.Archiver.CloseArchiveChecked();

    EXPECT_EQ(
        reported.rfind("No space left on device while writing " + archive + " (entry new.bin)", 0),
        0u)
        << reported;
    EXPECT_EQ(ReadFile(archive), before);
    EXPECT_EQ(fs::directory_iterator(t / "disk")->path().filename(), "a.zip");
    EXPECT_EQ(std::distance(fs::directory_iterator(t / "disk"), fs::directory_iterator()), 1);
}

// The close that reports: a commit that cannot write raises from CloseArchiveChecked, while
// CloseArchive (and the destructor) stay silent and leave the archive as it was.
TEST(UpdateClose, PosixOnly_OnlyTheCheckedCloseRaisesAndNeitherHarmsTheArchive) {
    if (!testsys::kFileSizeLimits) GTEST_SKIP() << "no limit on the size of written files here";
    for (const bool checked : {true, false}) {
        SCOPED_TRACE(checked);
        TempFolder t;
        const std::string archive = MakeFiveFileArchive(t);
        const std::string before = ReadFile(archive);
        Updater u(t, archive);
        u.Archiver.OpenArchive();
        u.Archiver.BeginUpdate();
        u.Archiver.DeleteFiles("a.txt");
        {
            TFileSizeLimit nothing(0); // not a byte of the new archive can be written
            if (checked)
                EXPECT_THROW(u.Archiver.CloseArchiveChecked(), EQRException);
            else
                u.Archiver.CloseArchive();
        }
        EXPECT_FALSE(u.Archiver.IsOpen());
        EXPECT_EQ(ReadFile(archive), before);
        EXPECT_EQ(StrayFiles(t), std::vector<std::string>{});
    }
}

} // namespace
