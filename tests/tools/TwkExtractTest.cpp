// twk extract: non-interactive extraction; every failed or skipped entry is reported and
// makes the exit status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/archive/ExtractFixtures.h"

using namespace fixtures;

namespace {

const std::string kTwk = TWK_BINARY_DIR "/bin/twk";

struct ExtractCase {
    const char* Name;
    std::string Options; // after the archive; DIR is the destination
    int Status;
    std::vector<std::string> Files;  // regular files expected below DIR
    std::vector<std::string> Errors; // texts expected on standard error
};

class TwkExtract : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(TwkExtract, Runs) {
    const ExtractCase& c = GetParam();
    TempFolder t;
    MakeSourceTree(t, "src/tree");
    const std::string archive = t / "tree.zip";
    ASSERT_EQ(MakeArchiveRefusingWrongPasswords("cd " + Quote(t / "src") + " && zip -q -r -P " +
                                                    Quote(kPresetPassword) + " " + Quote(archive) +
                                                    " tree",
                                                archive),
              0);
    std::string options = c.Options;
    for (size_t at; (at = options.find("DIR")) != std::string::npos;)
        options.replace(at, 3, Quote(t / "out"));
    const RunResult r = Capture("cd " + Quote(t.path().string()) + " && " + kTwk + " extract " +
                                    Quote(archive) + " " + options,
                                t);
    EXPECT_EQ(r.status, c.Status) << r.err;
    EXPECT_EQ(RegularFilesBelow(t / "out"), c.Files);
    for (const std::string& e : c.Errors)
        EXPECT_NE(r.err.find(e), std::string::npos) << r.err;
    if (c.Errors.empty()) {
        EXPECT_EQ(r.err, "");
    }
    // A skipped entry leaves no folder that was made for it (folders empty in the archive
    // come out as they are).
    if (c.Files.empty()) {
        EXPECT_FALSE(fs::exists(t / "out/tree/sub/dir"));
    }
    if (c.Status == 0) {
        for (const std::string& f : c.Files) {
            EXPECT_TRUE(ReadFile(t / ("out/" + f)) == ReadFile(t / ("src/" + f))) << f;
        }
    }
}

const std::vector<std::string> kAll{"tree/big.bin", "tree/empty.dat", "tree/readme.txt",
                                    "tree/sub/dir/deep.txt", "tree/sub/random.bin"};
const std::string kPass = Quote(kPresetPasswordUtf8);

INSTANTIATE_TEST_SUITE_P(
    Cases, TwkExtract,
    ::testing::Values(
        ExtractCase{"PresetPasswordTypedAsUtf8", "-d DIR -p " + kPass, 0, kAll, {}},
        ExtractCase{"Masks",
                    "-d DIR -p " + kPass + " '*.txt' '*.dat'",
                    0,
                    {"tree/empty.dat", "tree/readme.txt", "tree/sub/dir/deep.txt"},
                    {}},
        ExtractCase{"NoPassword",
                    "-d DIR",
                    1,
                    {},
                    {"tree/readme.txt", "tree/sub/dir/deep.txt", "tree/big.bin", "password"}},
        ExtractCase{"WrongPassword", "-d DIR -p wrong", 1, {}, {"tree/readme.txt", "password"}},
        ExtractCase{"UnmatchedMaskIsNamed",
                    "-d DIR -p " + kPass + " '*.txt' nothere.txt",
                    1,
                    {"tree/readme.txt", "tree/sub/dir/deep.txt"},
                    {": no entry matches \"nothere.txt\"\n"}},
        ExtractCase{"NoMaskMatches",
                    "-d DIR -p " + kPass + " '*.doc'",
                    1,
                    {},
                    {"no entry matches \"*.doc\""}},
        ExtractCase{"MissingOptionValue", "-d", 2, {}, {"usage"}},
        ExtractCase{"UnknownOption", "-x DIR", 2, {}, {"usage"}}),
    [](const ::testing::TestParamInfo<ExtractCase>& p) { return p.param.Name; });

TEST(TwkExtractFailures, EveryFailureIsPrintedAndTheRestExtracted) {
    TempFolder t;
    WriteFile(t / "mixed.zip", BuildZip({{"../escape.txt", "evil"},
                                         {"cut.bin", "0123456789", 0, 20, 0x20, -1, 1000},
                                         {"good.txt", "fine"}}));
    struct Case {
        const char* Options;
        std::string Escape; // what is said of each entry
        std::string Cut;
    };
    // The entry at fault and the cause; the engine's code only with --verbose.
    const std::string archive = "twk: " + t / "mixed.zip" + ": ";
    const Case cases[] = {
        {"", archive + "../escape.txt: cannot create the file: `..` component\n",
         archive + "cut.bin: size or checksum does not match, or the compression format is not "
                   "supported\n"},
        {"--verbose ",
         archive + "../escape.txt: cannot create the file: `..` component "
                   "(CannotCreateOutput, 00069)\n",
         archive + "cut.bin: size or checksum does not match, or the compression format is not "
                   "supported (BadSizeOrChecksum, 00008)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Options);
        fs::remove_all(t / "root");
        fs::create_directories(t / "root");
        const RunResult r = Capture(kTwk + " extract " + c.Options + Quote(t / "mixed.zip") +
                                        " -d " + Quote(t / "root/out"),
                                    t);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.Escape), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.Cut), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Native error"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(archive + "2 entries failed: ../escape.txt, cut.bin\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(RegularFilesBelow(t / "root"), std::vector<std::string>{"out/good.txt"});
    }
}

// A small file system of its own, mounted in a user namespace; skipped where there is none.
TEST(TwkExtractFailures, FullDiskIsToldAndKeepsTheOldFile) {
    TempFolder t;
    WriteFile(t / "big.zip", BuildZip({{"a.bin", RandomBytes(400000, 5)}, {"b.txt", "small"}}));
    fs::create_directories(t / "disk");
    if (RunShell("unshare -rm true") != 0) GTEST_SKIP() << "no user namespaces here";
    const std::string script = "mount -t tmpfs -o size=256k none " + Quote(t / "disk") +
                               " && printf old > " + Quote(t / "disk/a.bin") + " && " + kTwk +
                               " extract -o " + Quote(t / "big.zip") + " -d " + Quote(t / "disk") +
                               "; echo status=$?; ls -A " + Quote(t / "disk") + "; cat " +
                               Quote(t / "disk/a.bin");
    const RunResult r = Capture("unshare -rm sh -c " + Quote(script), t);
    EXPECT_NE(r.err.find("twk: " + (t / "disk/a.bin") + ": No space left on device\n"),
              std::string::npos)
        << r.err;
    // Exit 1, the old bytes kept, no temporary file; the next entry still came out.
    EXPECT_EQ(r.out, "status=1\na.bin\nb.txt\nold");
}

// Ended by a signal while an entry is being written: the old file stays, no temporary file.
TEST(TwkExtractFailures, SignalsRemoveTheTemporaryFile) {
    TempFolder t;
    // Zeros inflate from a small archive for a while.
    ASSERT_EQ(RunShell("cd " + Quote(t.path().string()) +
                       " && head -c 200000000 /dev/zero > zeros.bin && zip -q z.zip zeros.bin"
                       " && rm zeros.bin"),
              0);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string out = t / ("out" + std::to_string(signal));
        WriteFile(out + "/zeros.bin", "old");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::execl(kTwk.c_str(), "twk", "extract", "-o", (t / "z.zip").c_str(), "-d", out.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Waits for the temporary file to appear, then ends the run.
        bool seen = false;
        for (int polls = 0; !seen && polls < 200000; ++polls) {
            for (auto& e : fs::directory_iterator(out))
                seen = seen || e.path().filename().string().rfind(".twk-", 0) == 0;
            if (!seen) ::usleep(100);
        }
        ::kill(child, signal);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(seen) << signal;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
        EXPECT_EQ(RegularFilesBelow(out), std::vector<std::string>{"zeros.bin"}) << signal;
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(out))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"zeros.bin"}) << signal;
        EXPECT_EQ(ReadFile(out + "/zeros.bin"), "old") << signal;
    }
}

// An existing file: -o replaces it, -n keeps it; without either and without a terminal to
// ask, it is kept, named, and the run fails. The other entries come out in every case.
struct OverwriteCase {
    const char* Name;
    std::string Options;
    int Status;
    std::string Left; // a.txt afterwards
    std::string Error;
};

class TwkExtractOverwrite : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P(TwkExtractOverwrite, ExistingFiles) {
    const OverwriteCase& c = GetParam();
    TempFolder t;
    WriteFile(t / "two.zip", BuildZip({{"a.txt", "new"}, {"b.txt", "fresh"}}));
    WriteFile(t / "out/a.txt", "old");
    const RunResult r = Capture(
        kTwk + " extract " + Quote(t / "two.zip") + " -d " + Quote(t / "out") + " " + c.Options, t);
    EXPECT_EQ(r.status, c.Status) << r.err;
    EXPECT_EQ(ReadFile(t / "out/a.txt"), c.Left);
    if (c.Status != 2) {
        EXPECT_EQ(ReadFile(t / "out/b.txt"), "fresh");
    }
    if (c.Error.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.Error), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TwkExtractOverwrite,
    ::testing::Values(OverwriteCase{"DashOReplaces", "-o", 0, "new", ""},
                      OverwriteCase{"DashNKeeps", "-n", 0, "old", ""},
                      OverwriteCase{"NoTerminalKeepsAndFails", "", 1, "old",
                                    "/out/a.txt: exists; kept (use -o to overwrite)\n"},
                      OverwriteCase{"BothIsAUsageError", "-o -n", 2, "old", "usage"}),
    [](const auto& p) { return std::string(p.param.Name); });

// What a terminal session shows and answers: the prompt, then the typed answer.
struct TerminalRun {
    int Status = -1;
    std::string Screen; // everything the terminal showed
};

// Runs twk on a new pseudo-terminal and answers each prompt (output ending in ": ") with the
// next answer; waits for the output, never for a time.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, std::vector<std::string> answers) {
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        std::vector<char*> argv{const_cast<char*>(kTwk.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    TerminalRun run;
    if (child < 0) return run;
    std::reverse(answers.begin(), answers.end());
    char buffer[512];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) break; // a run that hangs ends the test, not the suite
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break; // EIO: the child and its terminal are gone
        run.Screen.append(buffer, static_cast<size_t>(n));
        if (!answers.empty() && run.Screen.size() >= 2 &&
            run.Screen.compare(run.Screen.size() - 2, 2, ": ") == 0) {
            const std::string line = answers.back() + "\n";
            answers.pop_back();
            if (::write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                break;
        }
    }
    ::kill(child, SIGKILL); // when it hung; a finished one is only reaped
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(master);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// On a terminal, as unzip: a password is asked for (not echoed) when none was given, again
// once it was wrong, and an empty one skips the entry; an existing file is asked about.
TEST(TwkExtractOnATerminal, AsksForThePasswordAndBeforeReplacing) {
    TempFolder t;
    WriteFile(t / "src/sub/s.txt", "secret text");
    WriteFile(t / "src/plain.txt", "plain");
    const std::string archive = t / "pw.zip";
    ASSERT_EQ(RunShell(kTwk + " create " + Quote(archive) + " -p " + kAsciiPassword + " -C " +
                       Quote(t / "src") + " sub/s.txt plain.txt"),
              0);
    struct Case {
        const char* Name;
        std::vector<std::string> Answers;
        int Status;
        std::string Shown; // on the terminal
        std::string SText; // sub/s.txt afterwards, "-" for none
        bool PlainExisted; // plain.txt holds "kept" before
        std::string Plain; // plain.txt afterwards
    };
    const Case cases[] = {
        {"Password", {kAsciiPassword}, 0, "sub/s.txt password: ", "secret text", false, "plain"},
        {"WrongThenRight",
         {"nope", kAsciiPassword},
         0,
         "password incorrect--reenter: ",
         "secret text",
         false,
         "plain"},
        {"EmptySkips",
         {"", kAsciiPassword},
         1,
         "sub/s.txt: no password given, entry skipped",
         "-",
         false,
         "plain"},
        {"ReplaceAnswerNo", {kAsciiPassword, "n"}, 0, "replace ", "secret text", true, "kept"},
        {"ReplaceAnswerYes",
         {kAsciiPassword, "y"},
         0,
         "? [y]es, [n]o, [A]ll, [N]one: ",
         "secret text",
         true,
         "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string out = t / (std::string("out-") + c.Name);
        if (c.PlainExisted) WriteFile(out + "/plain.txt", "kept");
        const TerminalRun run = RunOnTerminal({"extract", archive, "-d", out}, c.Answers);
        EXPECT_EQ(run.Status, c.Status) << run.Screen;
        EXPECT_NE(run.Screen.find(c.Shown), std::string::npos) << run.Screen;
        EXPECT_EQ(run.Screen.find(kAsciiPassword), std::string::npos) << "echoed: " << run.Screen;
        EXPECT_EQ(fs::exists(out + "/sub/s.txt") ? ReadFile(out + "/sub/s.txt") : "-", c.SText);
        EXPECT_EQ(fs::exists(out + "/sub"), c.SText != "-"); // no folder for a skipped entry
        EXPECT_EQ(ReadFile(out + "/plain.txt"), c.Plain);
    }
}

TEST(TwkExtractFailures, DefaultDestinationIsTheCurrentFolder) {
    TempFolder t;
    WriteFile(t / "one.zip", BuildZip({{"d/one.txt", "1"}}));
    fs::create_directories(t / "cwd");
    const RunResult r =
        Capture("cd " + Quote(t / "cwd") + " && " + kTwk + " extract ../one.zip", t);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(t / "cwd/d/one.txt"), "1");
}

} // namespace
