// twk test: decodes every entry without writing it anywhere; test and extract open damaged
// archives only when asked to repair them.
#include <gtest/gtest.h>

#include <map>

#include "tests/archive/ExtractFixtures.h"

using namespace fixtures;

namespace {

const std::string kTwk = TWK_BINARY_DIR "/bin/twk";

// Each row runs twk test and checks the exit status and, where given, a piece of standard error: 0
// and silence for the right password, 1 with the failing entry named, 2 for a stray argument.
TEST(TwkTest, ReportsEveryBadEntry) {
    TempFolder t;
    MakeSourceTree(t, "src/tree");
    // Builds tree.zip from src/tree with zip's own -P, so its entries are encrypted under
    // kPresetPassword; the test stops here unless that command exits with 0.
    ASSERT_EQ(MakeArchiveRefusingWrongPasswords("cd " + Quote(t / "src") + " && zip -q -r -P " +
                                                    Quote(kPresetPassword) + " " +
                                                    Quote(t / "tree.zip") + " tree",
                                                t / "tree.zip"),
              0);
    // cut.zip holds cut.bin, which twk rejects below, next to an intact good.txt; only cut.bin is
    // named in the expected error.
    WriteFile(t / "cut.zip",
              BuildZip({{"cut.bin", "0123456789", 0, 20, 0x20, -1, 1000}, {"good.txt", "fine"}}));
    struct Case {
        std::string Args;
        int Status;
        std::string Error; // expected on standard error; empty: nothing
    };
    // Only the first row expects empty standard error; the others are matched as substrings, so
    // the verbose row passes only if the kind and code in parentheses directly follow the plain
    // message.
    for (const Case& c :
         {Case{Quote(t / "tree.zip") + " -p " + Quote(kPresetPasswordUtf8), 0, ""},
          Case{Quote(t / "tree.zip"), 1, "tree/sub/random.bin: password needed"},
          Case{Quote(t / "tree.zip") + " -p wrong", 1, "tree/readme.txt: wrong password"},
          Case{Quote(t / "cut.zip"), 1,
               "twk: " + t / "cut.zip" +
                   ": cut.bin: size or checksum does not match, or the compression format is "
                   "not supported\n"},
          Case{"--verbose " + Quote(t / "cut.zip"), 1,
               "twk: " + t / "cut.zip" +
                   ": cut.bin: size or checksum does not match, or the compression format is "
                   "not supported (BadSizeOrChecksum, 00008)\n"},
          Case{Quote(t / "tree.zip") + " extra", 2, "usage"}}) {
        const RunResult r = Capture(kTwk + " test " + c.Args, t);
        EXPECT_EQ(r.status, c.Status) << c.Args << "\n" << r.err;
        if (c.Error.empty()) {
            EXPECT_EQ(r.err, "") << c.Args;
        } else {
            EXPECT_NE(r.err.find(c.Error), std::string::npos) << c.Args << "\n" << r.err;
        }
    }
    // Nothing is left behind in the folder of the temporary files.
    EXPECT_FALSE(fs::exists(t / "tree"));
}

// A damaged directory is an error for both commands; --repair reads the local headers
// instead and says how many entries it found.
TEST(TwkRepair, TestAndExtractOpenStrictlyUnlessAsked) {
    TempFolder t;
    std::string bytes = BuildZip({{"a.txt", "alpha"}, {"b.txt", "beta"}});
    // A ZIP end record without an archive comment is 22 bytes long, so cutting them leaves every
    // local header in place for --repair to find.
    bytes.resize(bytes.size() - 22); // the end record is gone
    WriteFile(t / "noend.zip", bytes);
    // junk.bin holds a ZIP local header signature inside plain text; it must still be refused as
    // not an archive.
    WriteFile(t / "junk.bin", "not an archive, though it holds PK\x03\x04 somewhere");
    struct Case {
        std::string Args;
        int Status;
        std::string Out;
        std::string Error;                          // expected within standard error
        std::map<std::string, std::string> Written; // below out/, with contents
    };
    const std::string noend = Quote(t / "noend.zip"), out = Quote(t / "out");
    const std::string warning =
        "twk: " + t / "noend.zip" + ": warning: central directory unreadable; 2 entries recovered";
    for (const Case& c : {
             Case{"test " + noend, 1, "", ": not a ZIP archive", {}},
             Case{"test --repair " + noend, 0, "2 entries tested, no errors\n", warning, {}},
             Case{"extract " + noend + " -d " + out, 1, "", ": not a ZIP archive", {}},
             Case{"extract --repair " + noend + " -d " + out,
                  0,
                  "",
                  "2 entries recovered",
                  {{"a.txt", "alpha"}, {"b.txt", "beta"}}},
             Case{"test " + Quote(t / "junk.bin"), 1, "", ": not a ZIP archive", {}},
         }) {
        // Cleared before each run so that the snapshot below holds only what this command wrote.
        fs::remove_all(t / "out");
        const RunResult r = Capture(kTwk + " " + c.Args, t);
        EXPECT_EQ(r.status, c.Status) << c.Args << "\n" << r.err;
        EXPECT_EQ(r.out, c.Out) << c.Args;
        EXPECT_NE(r.err.find(c.Error), std::string::npos) << c.Args << "\n" << r.err;
        // A missing out folder counts as an empty map, so rows that expect nothing written pass
        // whether or not twk created the folder.
        EXPECT_EQ(fs::exists(t / "out") ? Snapshot(t / "out") : decltype(c.Written){}, c.Written)
            << c.Args;
    }
}

} // namespace
