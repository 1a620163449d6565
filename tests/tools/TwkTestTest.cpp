// twk test: decodes every entry without writing it anywhere.
#include <gtest/gtest.h>

#include "tests/archive/ExtractFixtures.h"

using namespace fixtures;

namespace {

const std::string kTwk = TWK_BINARY_DIR "/bin/twk";

TEST(TwkTest, ReportsEveryBadEntry) {
    TempFolder t;
    MakeSourceTree(t, "src/tree");
    ASSERT_EQ(MakeArchiveRefusingWrongPasswords("cd " + Quote(t / "src") + " && zip -q -r -P " +
                                                    Quote(kPresetPassword) + " " +
                                                    Quote(t / "tree.zip") + " tree",
                                                t / "tree.zip"),
              0);
    WriteFile(t / "cut.zip",
              BuildZip({{"cut.bin", "0123456789", 0, 20, 0x20, -1, 1000}, {"good.txt", "fine"}}));
    struct Case {
        std::string Args;
        int Status;
        std::string Error; // expected on standard error; empty: nothing
    };
    for (const Case& c :
         {Case{Quote(t / "tree.zip") + " -p " + Quote(kPresetPasswordUtf8), 0, ""},
          Case{Quote(t / "tree.zip"), 1, "tree/sub/random.bin: password needed"},
          Case{Quote(t / "tree.zip") + " -p wrong", 1, "tree/readme.txt: wrong password"},
          Case{Quote(t / "cut.zip"), 1,
               "cut.bin: Invalid size or check sum of file or unsupported compression format - "
               "Native error: 00008"},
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

} // namespace
