// twk add: new entries join an existing archive; a name already there is replaced.
#include <gtest/gtest.h>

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

} // namespace
