// twk list: one line per item, and the engine's message with exit 1 when the archive cannot
// be read.
#include <gtest/gtest.h>

#include <cstdio>
#include <zlib.h>

#include "tests/archive/ExtractFixtures.h"

using namespace fixtures;

namespace {

const std::string kTwk = TWK_BINARY_DIR "/bin/twk";

std::string Crc(const std::string& bytes) {
    char text[9];
    std::snprintf(
        text, sizeof text, "%08lx",
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    return text;
}

TEST(TwkList, PrintsOneLinePerItem) {
    TempFolder t;
    const std::string text = TextBytes(5000), random = RandomBytes(3000, 5);
    WriteFile(t / "src/docs/a.txt", text);
    WriteFile(t / "src/docs/r.bin", random);
    WriteFile(t / "src/docs/secret.txt", "summer");
    for (const char* f : {"docs/a.txt", "docs/r.bin", "docs/secret.txt"})
        SetTime(t / ("src/" + std::string(f)), FixedTime());
    ASSERT_EQ(RunShell("cd " + Quote(t / "src") + " && zip -q -0 " + Quote(t / "plain.zip") +
                       " docs/a.txt docs/r.bin && zip -q -P secret " + Quote(t / "plain.zip") +
                       " docs/secret.txt"),
              0);
    const RunResult r = Capture(kTwk + " list " + Quote(t / "plain.zip"), t);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string stamp = "2024-05-06 07:08";
    EXPECT_NE(r.out.find("5000\t5000\t0\t" + Crc(text) + "\t" + stamp + "\t-\tdocs/a.txt\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("3000\t3000\t0\t" + Crc(random) + "\t" + stamp + "\t-\tdocs/r.bin\n"),
              std::string::npos)
        << r.out;
    // Encrypted: the 12-byte cipher header counts in the packed size.
    EXPECT_NE(r.out.find("6\t18\t0\t" + Crc("summer") + "\t" + stamp + "\tE\tdocs/secret.txt\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
}

TEST(TwkList, ArchiveThatCannotBeReadPrintsTheEngineMessage) {
    TempFolder t;
    WriteFile(t / "page.html", "<html>Not Found</html>\n");
    struct Case {
        std::string Archive;
        std::string Message;
    };
    for (const Case& c : {Case{t / "page.html", "Invalid archive file. - Native error: 00035\n"},
                          Case{t / "none.zip", "File \"" + (t / "none.zip") +
                                                   "\" not found - Native error: 00012\n"}}) {
        const RunResult r = Capture(kTwk + " list " + Quote(c.Archive), t);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.Message);
    }
    EXPECT_FALSE(fs::exists(t / "none.zip")); // listing never creates an archive
}

TEST(TwkList, UsageErrors) {
    TempFolder t;
    EXPECT_EQ(Capture(kTwk + " list", t).status, 2);
    EXPECT_EQ(Capture(kTwk + " list a.zip b.zip", t).status, 2);
}

} // namespace
