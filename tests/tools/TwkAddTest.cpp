// twk add: new entries join an existing archive; a name already there is replaced.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/archive/ExtractFixtures.h"

using namespace fixtures;

namespace {

const std::string kTwk = TWK_BINARY_DIR "/bin/twk";

TEST(TwkAdd, AddsToAnArchiveMadeByZipAndReplacesAnEntry) {
    TempFolder t;
    WriteFile(t / "src/keep.txt", TextBytes(3000));
    WriteFile(t / "src/change.txt", "old text");
    const std::string archive = t / "a.zip";
    ASSERT_EQ(RunShell("cd " + Quote(t / "src") + " && zip -q " + Quote(archive) +
                       " keep.txt change.txt"),
              0);
    WriteFile(t / "src/change.txt", "new text, longer than before");
    WriteFile(t / "src/more/new.bin", RandomBytes(20000, 3));

    const RunResult r = Capture(kTwk + " add " + Quote(archive) + " -p " + Quote(kAsciiPassword) +
                                    " -C " + Quote(t / "src") + " change.txt more",
                                t);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Capture("unzip -Z1 " + Quote(archive), t).out,
              "keep.txt\nchange.txt\nmore/\nmore/new.bin\n");
    EXPECT_EQ(RunShell("unzip -q -P " + Quote(kAsciiPassword) + " " + Quote(archive) + " -d " +
                       Quote(t / "out")),
              0);
    EXPECT_EQ(Snapshot(t / "out"), Snapshot(t / "src"));
}

TEST(TwkAdd, AMissingArchiveFails) {
    TempFolder t;
    WriteFile(t / "a.txt", "x");
    const RunResult r = Capture(
        kTwk + " add " + Quote(t / "none.zip") + " -C " + Quote(t.path().string()) + " a.txt", t);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("none.zip"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(t / "none.zip"));
}

TEST(TwkAdd, UsageErrorsExitWith2) {
    TempFolder t;
    EXPECT_EQ(Capture(kTwk + " add a.zip", t).status, 2);
    EXPECT_EQ(Capture(kTwk + " add a.zip -C", t).status, 2);
}

struct PermissionCase {
    const char* Name;
    std::string Command; // after "twk", %A the archive, %S the source folder
    bool ArchiveExists;
    std::string Error; // what standard error says, %A the archive
};

class TwkNoPermission : public ::testing::TestWithParam<PermissionCase> {};

// A user who may not write into the archive's folder: the update fails naming the archive and
// the cause, the archive stays as it was and nothing is made beside it. Runs as root only,
// which can take another user's rights.
TEST_P(TwkNoPermission, SaysSoAndChangesNothing) {
    const PermissionCase& c = GetParam();
    if (::geteuid() != 0 || RunShell("command -v setpriv") != 0)
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    TempFolder t;
    WriteFile(t / "src/new.txt", "new entry");
    const std::string folder = t / "locked";
    fs::create_directories(folder);
    const std::string archive = folder + "/a.zip";
    if (c.ArchiveExists) {
        ASSERT_EQ(RunShell("cd " + Quote(t / "src") + " && zip -q " + Quote(archive) + " new.txt"),
                  0);
        // The archive itself may be written; only its folder may not.
        fs::permissions(archive, fs::perms::all & ~fs::perms::others_exec & ~fs::perms::group_exec &
                                     ~fs::perms::owner_exec);
    }
    fs::permissions(t.path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    const std::string before = c.ArchiveExists ? ReadFile(archive) : std::string();

    std::string command = c.Command;
    for (const auto& [key, value] : {std::pair{"%A", archive}, std::pair{"%S", t / "src"}})
        for (size_t at; (at = command.find(key)) != std::string::npos;)
            command.replace(at, 2, Quote(value));
    const RunResult r =
        Capture("setpriv --reuid=65534 --regid=65534 --clear-groups " + kTwk + " " + command, t);
    EXPECT_EQ(r.status, 1);
    std::string error = c.Error;
    error.replace(error.find("%A"), 2, archive);
    EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(folder))
        left.push_back(e.path().filename());
    EXPECT_EQ(left,
              c.ArchiveExists ? std::vector<std::string>{"a.zip"} : std::vector<std::string>{});
    if (c.ArchiveExists) {
        EXPECT_EQ(ReadFile(archive), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TwkNoPermission,
    ::testing::Values(PermissionCase{"Create", "create %A -C %S new.txt", false,
                                     "twk: %A: cannot create the file: Permission denied\n"},
                      PermissionCase{"Add", "add %A -C %S new.txt", true,
                                     "twk: %A: cannot create the file: Permission denied\n"},
                      PermissionCase{"Delete", "delete %A new.txt", true,
                                     "twk: %A: cannot create the file: Permission denied\n"},
                      PermissionCase{"Verbose", "delete --verbose %A new.txt", true,
                                     "twk: %A: cannot create the file: Permission denied "
                                     "(CannotCreateOutput, 00069)\n"}),
    [](const auto& p) { return std::string(p.param.Name); });

// True once the process holds a file open in folder that has no name there (the new archive
// being written) or a hidden one beside the archive.
bool WritesBeside(pid_t pid, const std::string& folder) {
    std::error_code ignored;
    for (auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        const std::string target = fs::read_symlink(fd.path(), ignored).string();
        if (target.rfind(folder + "/#", 0) == 0 || target.rfind(folder + "/.a.zip.", 0) == 0)
            return true;
    }
    return false;
}

// An add ended by a signal while it writes: the old archive stays byte for byte, nothing
// else is left in its folder, and the process ends as the signal ends it.
TEST(TwkAdd, ASignalDuringTheUpdateKeepsTheArchiveAndLeavesNoTemporaryFile) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempFolder t;
        WriteFile(t / "src/keep.txt", TextBytes(3000));
        // Random data at level 9: long enough to be caught in the middle.
        WriteFile(t / "src/big.bin", RandomBytes(48 << 20, 7));
        const std::string folder = t / "arc";
        fs::create_directories(folder);
        const std::string archive = folder + "/a.zip";
        ASSERT_EQ(RunShell("cd " + Quote(t / "src") + " && zip -q " + Quote(archive) + " keep.txt"),
                  0);
        const std::string before = ReadFile(archive);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string src = t / "src";
            ::execl(kTwk.c_str(), "twk", "add", archive.c_str(), "-m", "9", "-C", src.c_str(),
                    "big.bin", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        bool seen = false;
        int status = 0;
        // Polls for the moment the new archive is open; the add takes seconds, a poll 1 ms.
        while (!(seen = WritesBeside(child, folder))) {
            if (::waitpid(child, &status, WNOHANG) == child) break;
            ::usleep(1000);
        }
        if (seen) {
            ::kill(child, signal);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
        }
        ASSERT_TRUE(seen) << "the add ended before it was seen writing";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(ReadFile(archive), before);
        std::vector<std::string> left;
        for (auto& e : fs::directory_iterator(folder))
            left.push_back(e.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{"a.zip"});
    }
}

} // namespace
