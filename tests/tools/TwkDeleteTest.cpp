// twk delete: removes entries by name or mask; a name or mask that matches nothing fails
// and changes nothing.
#include <gtest/gtest.h>

#include "tests/archive/ExtractFixtures.h"

using namespace fixtures;

namespace {

// The twk executable under the build folder given by TWK_BINARY_DIR; the two literals join into
// one path at compile time.
const std::string kTwk = TWK_BINARY_DIR "/bin/twk";

// One row of the delete table: the words passed after the archive, the exit status, the names left
// in the archive, and the expected end of standard error.
struct DeleteCase {
    const char* Name;
    std::string Arguments;
    int Status;
    std::string Left; // unzip -Z1 afterwards
    // Empty means standard error is not compared; otherwise it must equal "twk: ", the archive
    // path, ": " and this text.
    std::string Error;
};

class TwkDelete : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(TwkDelete, LeavesTheOtherEntries) {
    const DeleteCase& c = GetParam();
    TempFolder t;
    // Four files under src, two of them in sub, so names and masks can be tried both at the top
    // and inside a folder.
    WriteFile(t / "src/a.txt", TextBytes(1000));
    WriteFile(t / "src/b.log", TextBytes(2000));
    WriteFile(t / "src/sub/c.txt", TextBytes(3000));
    WriteFile(t / "src/sub/d.bin", RandomBytes(4000, 1));
    const std::string archive = t / "a.zip";
    // Without -r, zip adds exactly the listed names in this order, and "sub/" becomes a folder
    // entry of its own; every Left string depends on that order and on sub/ being listed.
    ASSERT_EQ(RunShell("cd " + Quote(t / "src") + " && zip -q " + Quote(archive) +
                       " a.txt b.log sub/ sub/c.txt sub/d.bin"),
              0);

    // Arguments is added unquoted, so the shell splits it into words and passes single-quoted
    // masks such as '*.txt' on without expanding them.
    const RunResult r = Capture(kTwk + " delete " + Quote(archive) + " " + c.Arguments, t);
    EXPECT_EQ(r.status, c.Status) << r.err;
    if (!c.Error.empty()) {
        // An entry is not a file: the message names the archive that lacks it.
        EXPECT_EQ(r.err, "twk: " + archive + ": " + c.Error);
    }
    // The listing is checked in every row, so the failing rows show that the archive still holds
    // all five entries.
    EXPECT_EQ(Capture("unzip -Z1 " + Quote(archive), t).out, c.Left);
    // unzip -t must also pass, so an archive rewritten by delete still tests as whole.
    EXPECT_EQ(RunShell("unzip -t " + Quote(archive)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, TwkDelete,
    ::testing::Values(
        DeleteCase{"OneName", "b.log", 0, "a.txt\nsub/\nsub/c.txt\nsub/d.bin\n", ""},
        DeleteCase{"NameInAFolder", "sub/c.txt", 0, "a.txt\nb.log\nsub/\nsub/d.bin\n", ""},
        DeleteCase{"MaskReachesSubFolders", "'*.txt'", 0, "b.log\nsub/\nsub/d.bin\n", ""},
        DeleteCase{"SeveralAtOnce", "a.txt 'sub/*'", 0, "b.log\nsub/\n", ""},
        DeleteCase{"MissingNameChangesNothing", "a.txt nothere.txt", 1,
                   "a.txt\nb.log\nsub/\nsub/c.txt\nsub/d.bin\n",
                   "no entry matches \"nothere.txt\"\n"},
        DeleteCase{"VerboseNamesTheCode", "--verbose a.txt nothere.txt", 1,
                   "a.txt\nb.log\nsub/\nsub/c.txt\nsub/d.bin\n",
                   "no entry matches \"nothere.txt\" (NamesNotFound, 00030)\n"},
        DeleteCase{"EveryUnmatchedOneIsNamed", "'*.doc' a.txt gone", 1,
                   "a.txt\nb.log\nsub/\nsub/c.txt\nsub/d.bin\n",
                   "no entry matches \"*.doc\", \"gone\"\n"},
        DeleteCase{"NamesAreExactMasksFoldCase", "A.TXT", 1,
                   "a.txt\nb.log\nsub/\nsub/c.txt\nsub/d.bin\n", "no entry matches \"A.TXT\"\n"},
        DeleteCase{"MaskFoldsCase", "'*.LOG'", 0, "a.txt\nsub/\nsub/c.txt\nsub/d.bin\n", ""},
        DeleteCase{"ClassSelectsAsAMask", "'sub/[a-c].*'", 0, "a.txt\nb.log\nsub/\nsub/d.bin\n",
                   ""}),
    [](const auto& p) { return std::string(p.param.Name); });

// A missing archive, or an archive with no name or mask after it, is a usage error with status 2.
TEST(TwkDeleteUsage, ExitsWithStatus2) {
    TempFolder t;
    EXPECT_EQ(Capture(kTwk + " delete", t).status, 2);
    EXPECT_EQ(Capture(kTwk + " delete a.zip", t).status, 2);
}

} // namespace
