// twk create: archives it writes are listed, tested and extracted byte for byte by the
// independent tools and by twk itself, with and without a password, stored and deflated.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <tuple>

#include "tests/archive/ExtractFixtures.h"

using namespace fixtures;

namespace {

// Every command in these tests runs the twk built under TWK_BINARY_DIR, not one found on the PATH,
// so the tests always check the binary from the same build.
const std::string kTwk = TWK_BINARY_DIR "/bin/twk";

// Chooses the password a case uses; None means twk gets no -p option and the peer tools get no
// password option either.
enum class Pass { None, Preset, Ascii };

// One archive to create: Mode is passed as -m, where 0 must leave every entry stored and 1 or 9
// are deflate levels.
struct CreateCase {
    const char* Name;
    Pass Password;
    int Mode;
};

// The password bytes handed to unzip, bsdtar and 7z, while twk itself gets the spelling from
// PasswordOption; for Preset the peers get kPresetPassword and twk gets kPresetPasswordUtf8, so
// those cases check that what twk writes from the typed form opens with the peers' form.
std::string PasswordBytes(Pass p) {
    switch (p) {
    case Pass::Preset:
        return kPresetPassword;
    case Pass::Ascii:
        return kAsciiPassword;
    // None gives an empty string, which the callers below turn into no password option at all.
    default:
        return "";
    }
}

// As typed on the command line: UTF-8.
std::string PasswordOption(Pass p) {
    switch (p) {
    case Pass::Preset:
        return " -p " + Quote(kPresetPasswordUtf8);
    case Pass::Ascii:
        return " -p " + Quote(kAsciiPassword);
    // With no password the option is empty, so appending it to a command leaves the command
    // unchanged.
    default:
        return "";
    }
}

class TwkCreate : public ::testing::TestWithParam<CreateCase> {};

// Creates one archive from the whole source tree, then has twk list it and unzip, bsdtar, 7z and
// twk test and extract it, comparing each extraction with the source tree.
TEST_P(TwkCreate, PeersAndTwkReadWhatItWrites) {
    const CreateCase& c = GetParam();
    TempFolder t;
    MakeSourceTree(t, "src");
    const std::string archive = t / "files.twk";
    // The snapshot is taken before anything runs, so every extraction is compared against the
    // untouched source tree.
    const auto expected = Snapshot(t / "src");

    // With -C pointing at src and "." as the only operand, the whole tree goes in under names
    // relative to src.
    RunResult r = Capture(kTwk + " create " + Quote(archive) + PasswordOption(c.Password) + " -m " +
                              std::to_string(c.Mode) + " -C " + Quote(t / "src") + " .",
                          t);
    ASSERT_EQ(r.status, 0) << r.err;

    // Listing: one line per entry, every file and folder of the tree.
    r = Capture(kTwk + " list " + Quote(archive), t);
    ASSERT_EQ(r.status, 0) << r.err;
    // Counts lines against the snapshot's size, so each file and folder must be exactly one line;
    // std::count returns a signed count, hence the cast of the unsigned size.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(expected.size()));
    // For stored archives no listed line may carry a tab-delimited 8, the zip method number for
    // deflate.
    if (c.Mode == 0) {
        EXPECT_EQ(r.out.find("\t8\t"), std::string::npos) << r.out;
    }

    const std::string pw = PasswordBytes(c.Password);
    // The password option is built only when there is a password, since "-P ''" would still pass
    // an empty password.
    const std::string unzipPw = pw.empty() ? "" : " -P " + Quote(pw);
    EXPECT_EQ(RunShell("unzip -t" + unzipPw + " " + Quote(archive)), 0);
    EXPECT_EQ(RunShell("unzip -q" + unzipPw + " " + Quote(archive) + " -d " + Quote(t / "unzip")),
              0);
    EXPECT_EQ(Snapshot(t / "unzip"), expected) << "unzip";

    const std::string bsdPw = pw.empty() ? "" : " --passphrase " + Quote(pw);
    EXPECT_EQ(RunShell("bsdtar -t" + bsdPw + " -f " + Quote(archive)), 0);
    // bsdtar -x writes into the current folder, so the target folder is made first and the command
    // changes into it.
    fs::create_directories(t / "bsdtar");
    EXPECT_EQ(
        RunShell("cd " + Quote(t / "bsdtar") + " && bsdtar -x" + bsdPw + " -f " + Quote(archive)),
        0);
    EXPECT_EQ(Snapshot(t / "bsdtar"), expected) << "bsdtar";

    // 7z takes only ASCII passwords for this cipher.
    if (c.Password != Pass::Preset) {
        // 7z wants the password glued to -p with no space between, and likewise the output folder
        // glued to -o below.
        const std::string sevenPw = " -p" + Quote(pw);
        EXPECT_EQ(RunShell("7z t" + sevenPw + " " + Quote(archive)), 0);
        // -y answers any prompt with yes, so 7z never waits for input during the test.
        EXPECT_EQ(RunShell("7z x -y" + sevenPw + " -o" + Quote(t / "7z") + " " + Quote(archive)),
                  0);
        EXPECT_EQ(Snapshot(t / "7z"), expected) << "7z";
    }

    // twk gets the same typed password option for test and extract that it got for create.
    const std::string twkPw = PasswordOption(c.Password);
    r = Capture(kTwk + " test " + Quote(archive) + twkPw, t);
    EXPECT_EQ(r.status, 0) << r.err;
    r = Capture(kTwk + " extract " + Quote(archive) + " -d " + Quote(t / "twk") + twkPw, t);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Snapshot(t / "twk"), expected) << "twk extract";
    // The files keep their times.
    EXPECT_EQ(ModTime(t / "twk/sub/dir/deep.txt"), FixedTime());
}

// Six cases: each password kind once stored and once deflated, the ASCII one at the highest level;
// the Name field becomes the test's name.
INSTANTIATE_TEST_SUITE_P(Archives, TwkCreate,
                         ::testing::Values(CreateCase{"PlainStored", Pass::None, 0},
                                           CreateCase{"PlainDeflated", Pass::None, 1},
                                           CreateCase{"PresetStored", Pass::Preset, 0},
                                           CreateCase{"PresetDeflated", Pass::Preset, 1},
                                           CreateCase{"AsciiStored", Pass::Ascii, 0},
                                           CreateCase{"AsciiDeflatedMax", Pass::Ascii, 9}),
                         [](const auto& p) { return std::string(p.param.Name); });

// Operands are taken relative to the -C folder, and a folder operand brings in everything below
// it, including the empty folder sub/emptyinner/ as its own entry.
TEST(TwkCreate, PathsAreTakenRelativeToTheFolderAndFoldersRecursively) {
    TempFolder t;
    MakeSourceTree(t, "src");
    const std::string archive = t / "out.zip";
    const RunResult r = Capture(
        kTwk + " create " + Quote(archive) + " -C " + Quote(t / "src") + " readme.txt sub", t);
    ASSERT_EQ(r.status, 0) << r.err;
    const RunResult list = Capture("unzip -Z1 " + Quote(archive), t);
    EXPECT_EQ(list.out, "readme.txt\nsub/\nsub/dir/\nsub/dir/deep.txt\nsub/emptyinner/\n"
                        "sub/random.bin\n");
}

// The second create writes only b.txt, and the listing must show b.txt alone, so create replaces
// the archive instead of merging into it.
TEST(TwkCreate, ReplacesAnExistingArchive) {
    TempFolder t;
    WriteFile(t / "a.txt", "first");
    WriteFile(t / "b.txt", "second");
    const std::string archive = t / "out.zip";
    ASSERT_EQ(
        Capture(kTwk + " create " + Quote(archive) + " -C " + Quote(t.path().string()) + " a.txt",
                t)
            .status,
        0);
    ASSERT_EQ(
        Capture(kTwk + " create " + Quote(archive) + " -C " + Quote(t.path().string()) + " b.txt",
                t)
            .status,
        0);
    EXPECT_EQ(Capture("unzip -Z1 " + Quote(archive), t).out, "b.txt\n");
}

// A path that cannot be stored whole fails the whole run before the archive is touched: every
// such path is named on a line of its own, the archive is left byte for byte as it was (or not
// written at all), and nothing else is left beside it.
TEST(TwkCreate, AMissingPathFailsAndLeavesTheArchiveAsItWas) {
    // Command and Says carry placeholders filled per run; AsNobody runs twk as user 65534 so the
    // owner-only locked.txt and locked/ cannot be read.
    struct Case {
        const char* Command; // %A the archive, %S the source folder
        bool ArchiveBefore;
        const char* Says;      // all of standard error, %S the source folder
        bool AsNobody = false; // run as another user, for whom locked.txt and locked/ are closed
    };
    // The fourth case names three missing paths around present ones, including a pattern that
    // matches nothing, and expects each on its own line in operand order; the last two walk into
    // locked/ and locked.txt and must report both along with any missing path.
    const Case cases[] = {
        {"create %A -C %S present.txt missing.txt", false, "twk: missing.txt: not found\n"},
        {"create %A -C %S present.txt missing.txt", true, "twk: missing.txt: not found\n"},
        {"create %A --verbose -C %S present.txt missing.txt", true,
         "twk: missing.txt: not found (MaskNotFound, 00011)\n"},
        {"create %A -C %S missing.txt present.txt gone/deeper.txt 'none*.txt' sub", true,
         "twk: missing.txt: not found\ntwk: gone/deeper.txt: not found\n"
         "twk: none*.txt: not found\n"},
        {"create %A -L -C %S present.txt dangling", true, "twk: dangling: not found\n"},
        {"create %A -C %S/nowhere present.txt", true,
         "twk: %S/nowhere: the folder -C names does not exist\n"},
        {"add %A -C %S present.txt missing.txt", true, "twk: missing.txt: not found\n"},
        {"add %A -C %S present.txt ''", true, "twk: \"\": an empty path names nothing\n"},
        {"create %A -C %S present.txt pipe", true, "twk: pipe: not a file, folder or link\n"},
        {"create %A -C %S present.txt locked.txt sub", true,
         "twk: locked.txt: cannot open the file: Permission denied\n", true},
        {"add %A -C %S . missing.txt", true,
         "twk: ./locked: cannot read the folder: Permission denied\n"
         "twk: ./locked.txt: cannot open the file: Permission denied\n"
         "twk: missing.txt: not found\n",
         true},
        {"add %A -C %S '*.txt'", true,
         "twk: locked: cannot read the folder: Permission denied\n"
         "twk: locked.txt: cannot open the file: Permission denied\n",
         true},
    };
    // Checked once for all cases; cases that need another user are skipped with continue, not
    // GTEST_SKIP, so the remaining cases in the loop still run.
    const bool canBeNobody = ::geteuid() == 0 && RunShell("command -v setpriv") == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Command + std::string(c.ArchiveBefore ? " over an archive" : ""));
        if (c.AsNobody && !canBeNobody) continue; // needs root and setpriv to be another user
        TempFolder t;
        // Others are let read and enter the temporary folder so user 65534 can reach src and arc
        // below it.
        fs::permissions(t.path(), fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
        WriteFile(t / "src/present.txt", "here");
        WriteFile(t / "src/sub/inner.txt", "inner");
        WriteFile(t / "src/locked.txt", "closed");
        WriteFile(t / "src/locked/in.txt", "closed in");
        // Owner read and write only: user 65534 cannot open this file, while root ignores the
        // bits.
        fs::permissions(t / "src/locked.txt", fs::perms::owner_read | fs::perms::owner_write);
        // Mode 0700 on the folder: user 65534 can neither list nor enter it.
        fs::permissions(t / "src/locked", fs::perms::owner_all);
        // Without -L this link is stored as a link; under -L it leads nowhere and must be reported
        // as not found.
        fs::create_symlink("nowhere", t / "src/dangling");
        // A named pipe is none of file, folder or link, giving the "not a file, folder or link"
        // case.
        ASSERT_EQ(::mkfifo((t / "src/pipe").c_str(), 0644), 0);
        const std::string folder = t / "arc";
        fs::create_directories(folder);
        // The archive folder is open to everyone, so any failure comes from the source paths, not
        // from being unable to write beside the archive.
        fs::permissions(folder, fs::perms::all);
        const std::string archive = folder + "/a.zip";
        if (c.ArchiveBefore) {
            WriteFile(t / "old/old.txt", "old entry");
            ASSERT_EQ(
                RunShell("cd " + Quote(t / "old") + " && zip -q " + Quote(archive) + " old.txt"),
                0);
            // The old archive is writable by anyone too, so only its unchanged bytes prove twk
            // refused to touch it.
            fs::permissions(archive, fs::perms::all);
        }
        const std::string before = c.ArchiveBefore ? ReadFile(archive) : "";
        // Each command holds one %A and one %S, so replacing the first of each is enough; Says
        // holds %S only for the -C case.
        std::string command = c.Command, says = c.Says;
        command.replace(command.find("%A"), 2, Quote(archive));
        command.replace(command.find("%S"), 2, Quote(t / "src"));
        if (says.find("%S") != std::string::npos) says.replace(says.find("%S"), 2, t / "src");
        const std::string as =
            c.AsNobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
        const RunResult r = Capture(as + kTwk + " " + command, t);
        EXPECT_EQ(r.status, 1);
        // All of standard error is compared, so any extra line or a different order of the named
        // paths fails the case.
        EXPECT_EQ(r.err, says);
        // The archive folder must hold exactly a.zip, or nothing when there was no archive before,
        // so no temporary file may be left behind.
        std::vector<std::string> left;
        for (auto& e : fs::directory_iterator(folder))
            left.push_back(e.path().filename());
        EXPECT_EQ(left,
                  c.ArchiveBefore ? std::vector<std::string>{"a.zip"} : std::vector<std::string>{});
        if (c.ArchiveBefore) {
            EXPECT_EQ(ReadFile(archive), before);
        }
    }
}

// Each entry as Python reads it: "name: l -> TARGET", "name: f MODE DATA" or "name: d".
const char kDescribeEntries[] = R"PY(
import stat, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        mode = i.external_attr >> 16
        if i.is_dir():
            print(i.filename + ': d')
        elif stat.S_ISLNK(mode):
            print('%s: l %04o -> %s' % (i.filename, mode & 0o7777, z.read(i).decode()))
        else:
            print('%s: f %04o %s' % (i.filename, mode & 0o7777, z.read(i).decode()))
)PY";

// Entries is the whole expected output of kDescribeEntries, one line per entry in archive order.
struct LinkCase {
    const char* Name;
    std::string Option;
    std::string Operands;
    std::string Entries; // kDescribeEntries
};

class TwkCreateLinks : public ::testing::TestWithParam<LinkCase> {};

// Links met as operands and inside folders: stored as links (their target as data), or with
// -L as what they lead to: a linked folder is walked unless it leads back up the walk's own
// path (a dangling link named under -L is a missing file: see the missing path test).
TEST_P(TwkCreateLinks, StoresLinksOrWhatTheyLeadTo) {
    const LinkCase& c = GetParam();
    TempFolder t;
    const std::string src = t / "src";
    WriteFile(src + "/run.sh", "#!/bin/sh\n");
    ::chmod((src + "/run.sh").c_str(), 0750);
    fs::create_symlink("run.sh", src + "/link");
    fs::create_symlink("nowhere", src + "/dangling");
    WriteFile(src + "/tree/data.txt", "data");
    ::chmod((src + "/tree/data.txt").c_str(), 0640);
    fs::create_symlink("data.txt", src + "/tree/inner");
    // "up" leads back to src, which holds tree itself, so under -L following it would walk in a
    // circle; the -L case expects no tree/up entry.
    fs::create_symlink("..", src + "/tree/up");
    WriteFile(src + "/other/o.txt", "other");
    ::chmod((src + "/other/o.txt").c_str(), 0604);
    fs::create_symlink("../other", src + "/tree/side");
    // side leads to other and other/back leads back to tree, so under -L tree/side/ is walked but
    // back is left out because it leads into tree, already on the walk's path.
    fs::create_symlink("../tree", src + "/other/back"); // a circle through two links
    const std::string archive = t / "links.zip";
    const RunResult r = Capture(
        kTwk + " create " + Quote(archive) + c.Option + " -C " + Quote(src) + " " + c.Operands, t);
    // EXPECT rather than ASSERT, so the entries are still described and shown even when the exit
    // status is wrong.
    EXPECT_EQ(r.status, 0) << r.err;
    const RunResult d = Capture("python3 -c " + Quote(kDescribeEntries) + " " + Quote(archive), t);
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out, c.Entries);
    EXPECT_EQ(RunShell("unzip -t " + Quote(archive)), 0);
}

// Stored as links, each link entry has mode 0777 and its target text as data; followed with -L,
// link becomes a plain file with run.sh's mode 0750 and contents, and inner takes data.txt's 0640.
INSTANTIATE_TEST_SUITE_P(Links, TwkCreateLinks,
                         ::testing::Values(LinkCase{"StoredAsLinks", "", "link dangling tree",
                                                    "link: l 0777 -> run.sh\n"
                                                    "dangling: l 0777 -> nowhere\n"
                                                    "tree/: d\n"
                                                    "tree/data.txt: f 0640 data\n"
                                                    "tree/inner: l 0777 -> data.txt\n"
                                                    "tree/side: l 0777 -> ../other\n"
                                                    "tree/up: l 0777 -> ..\n"},
                                           LinkCase{"FollowedWithL", " -L", "link tree",
                                                    "link: f 0750 #!/bin/sh\n\n"
                                                    "tree/: d\n"
                                                    "tree/data.txt: f 0640 data\n"
                                                    "tree/inner: f 0640 data\n"
                                                    "tree/side/: d\n"
                                                    "tree/side/o.txt: f 0604 other\n"}),
                         [](const auto& p) { return std::string(p.param.Name); });

// Deflate makes random bytes a little larger (6 -> 8 bytes, 20,000 -> 20,022): such entries are
// stored, as zip stores them, whether a worker or the commit encodes them, encrypted or not. A
// large file is judged by samples of its start, middle and end: one whose start and end cannot
// shrink but whose middle can is still deflated.
struct GrowCase {
    // Threads is set as TWK_THREADS, 1 or 4; Command selects create, or add onto an archive made
    // first with only text.txt.
    const char* Name;
    const char* Threads; // TWK_THREADS
    const char* Command; // create, or add to an archive holding text.txt
    std::string Password;
};

class TwkStoresWhatDeflateGrows : public ::testing::TestWithParam<GrowCase> {};

TEST_P(TwkStoresWhatDeflateGrows, MethodAndSizeInTheDirectory) {
    const GrowCase& c = GetParam();
    TempFolder t;
    WriteFile(t / "src/six.bin", RandomBytes(6, 7));
    WriteFile(t / "src/random.bin", RandomBytes(20000, 8));
    WriteFile(t / "src/spilled.bin", RandomBytes(2500000, 9)); // past a worker's memory
    WriteFile(t / "src/text.txt", TextBytes(20000));
    // 100,000 random bytes, 2,000,000 text bytes, then 100,000 random bytes again: the sampled
    // start and end cannot shrink but the middle can, so this entry must still be deflated.
    WriteFile(t / "src/mixed.bin",
              RandomBytes(100000, 10) + TextBytes(2000000) + RandomBytes(100000, 11));
    const std::string archive = t / "grow.zip";
    // The variable is set as a shell prefix, so it applies only to the twk process of each
    // command.
    const std::string twk = std::string("TWK_THREADS=") + c.Threads + " " + kTwk;
    const std::string pw = c.Password.empty() ? "" : " -p " + Quote(c.Password);
    const std::string from = " -C " + Quote(t / "src") + " ";
    // For add, text.txt is archived first with the same password, so the four binaries pass
    // through the add path into an existing archive.
    if (std::string(c.Command) == "add") {
        ASSERT_EQ(Capture(twk + " create " + Quote(archive) + pw + from + "text.txt", t).status, 0);
        const RunResult r = Capture(twk + " add " + Quote(archive) + pw + from +
                                        "six.bin random.bin spilled.bin mixed.bin",
                                    t);
        ASSERT_EQ(r.status, 0) << r.err;
    } else {
        const RunResult r = Capture(twk + " create " + Quote(archive) + pw + from +
                                        "six.bin random.bin spilled.bin mixed.bin text.txt",
                                    t);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const char describe[] = "import sys, zipfile\n"
                            "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                            "    print(i.filename, i.compress_type, i.compress_size)\n";
    const RunResult d = Capture("python3 -c " + Quote(describe) + " " + Quote(archive), t);
    ASSERT_EQ(d.status, 0) << d.err;
    // Encrypted entries carry a 12-byte header in their compressed size: six.bin stored with a
    // password must show 6 + 12 = 18.
    const int header = c.Password.empty() ? 0 : 12; // the cipher's header
    for (const auto& [name, size] : {std::pair{"six.bin", 6}, std::pair{"random.bin", 20000},
                                     std::pair{"spilled.bin", 2500000}}) {
        // Looks for "name 0 size", method 0 meaning stored, with size exactly the file plus any
        // header, for example "random.bin 0 20012" when encrypted.
        EXPECT_NE(d.out.find(std::string(name) + " 0 " + std::to_string(size + header) + "\n"),
                  std::string::npos)
            << name << "\n"
            << d.out;
    }
    // Text and mixed data must use method 8, deflate; their compressed sizes are not checked.
    EXPECT_NE(d.out.find("text.txt 8 "), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("mixed.bin 8 "), std::string::npos) << d.out;
    const std::string unzipPw = c.Password.empty() ? "" : " -P " + Quote(c.Password);
    EXPECT_EQ(RunShell("unzip -t" + unzipPw + " " + Quote(archive)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TwkStoresWhatDeflateGrows,
    ::testing::Values(GrowCase{"CreateOneThread", "1", "create", ""},
                      GrowCase{"CreateWorkers", "4", "create", ""},
                      GrowCase{"AddOneThread", "1", "add", ""},
                      GrowCase{"AddWorkers", "4", "add", ""},
                      GrowCase{"EncryptedOneThread", "1", "create", kAsciiPassword},
                      GrowCase{"EncryptedWorkers", "4", "add", kAsciiPassword}),
    [](const auto& p) { return std::string(p.param.Name); });

// A password beyond ASCII is written as its Windows-1252 bytes, which Info-ZIP unzip on Linux
// does not send: create and add say so.
TEST(TwkCreate, NonAsciiPasswordIsWarnedAbout) {
    TempFolder t;
    WriteFile(t / "src/a.txt", "a");
    // Each run writes a.zip: the add goes onto the archive the first create made, and the third
    // run, with an ASCII password, must not warn.
    const std::vector<std::tuple<std::string, std::string, bool>> runs = {
        {"create", kPresetPasswordUtf8, true},
        {"add", kPresetPasswordUtf8, true},
        {"create", kAsciiPassword, false}};
    for (const auto& [command, password, warned] : runs) {
        const RunResult r = Capture(kTwk + " " + command + " " + Quote(t / "a.zip") + " -p " +
                                        Quote(password) + " -C " + Quote(t / "src") + " a.txt",
                                    t);
        EXPECT_EQ(r.status, 0) << r.err;
        // The warning's presence on standard error must match the expected flag exactly, so a
        // warning for an ASCII password fails as well.
        EXPECT_EQ(r.err.find("Info-ZIP unzip on Linux sends UTF-8 bytes") != std::string::npos,
                  warned)
            << command << ": " << r.err;
    }
}

struct UsageCase {
    const char* Name;
    std::string Arguments;
};

class TwkCreateUsage : public ::testing::TestWithParam<UsageCase> {};

// Each bad command line must exit with 2 and print the create usage, not fail later with status 1.
TEST_P(TwkCreateUsage, ExitsWithStatus2) {
    TempFolder t;
    const RunResult r = Capture(kTwk + " create " + GetParam().Arguments, t);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: twk create"), std::string::npos) << r.err;
}

// Covers no archive, no path, a mode above the 0 to 9 range, a mode that is not a number, -p with
// no value after it, and an unknown option.
INSTANTIATE_TEST_SUITE_P(Arguments, TwkCreateUsage,
                         ::testing::Values(UsageCase{"NoArchive", ""}, UsageCase{"NoPath", "a.zip"},
                                           UsageCase{"ModeAbove9", "a.zip -m 10 x"},
                                           UsageCase{"ModeNotANumber", "a.zip -m fast x"},
                                           UsageCase{"PasswordMissing", "a.zip x -p"},
                                           UsageCase{"UnknownOption", "a.zip -z x"}),
                         [](const auto& p) { return std::string(p.param.Name); });

} // namespace
