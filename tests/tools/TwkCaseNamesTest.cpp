// Names that differ only in case are different entries, as they are different files here:
// create keeps each with its own data, add does not replace the other spelling, delete
// removes only the exact name. And a create that can add nothing keeps the old archive.
#include <gtest/gtest.h>

#include "tests/archive/ExtractFixtures.h"

using namespace fixtures;

namespace {

const std::string kTwk = TWK_BINARY_DIR "/bin/twk";

struct CaseNamesCase {
    const char* Name;
    std::vector<std::string> Files;    // below src, each holding its own name as data
    std::vector<std::string> Commands; // twk commands after "twk", %A the archive
    std::string Entries;               // unzip -Z1 afterwards
};

class TwkCaseNames : public ::testing::TestWithParam<CaseNamesCase> {};

TEST_P(TwkCaseNames, KeepEverySpellingApart) {
    const CaseNamesCase& c = GetParam();
    TempFolder t;
    for (const std::string& f : c.Files)
        WriteFile(t / ("src/" + f), "data of " + f);
    const std::string archive = t / "a.zip";
    for (std::string command : c.Commands) {
        command.replace(command.find("%A"), 2, Quote(archive));
        const RunResult r = Capture("cd " + Quote(t / "src") + " && " + kTwk + " " + command, t);
        ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
    }
    EXPECT_EQ(Capture("unzip -Z1 " + Quote(archive), t).out, c.Entries);
    // Each entry still holds the data of the file of its exact name.
    for (const std::string& f : c.Files) {
        if (c.Entries.find(f + "\n") == std::string::npos) continue;
        EXPECT_EQ(Capture("unzip -p " + Quote(archive) + " " + Quote(f), t).out, "data of " + f)
            << f;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, TwkCaseNames,
    ::testing::Values(CaseNamesCase{"CreateKeepsAllThree",
                                    {"File", "FILE", "file"},
                                    {"create %A FILE File file"},
                                    "FILE\nFile\nfile\n"},
                      CaseNamesCase{"AddDoesNotReplaceTheOtherSpelling",
                                    {"README.txt", "readme.txt"},
                                    {"create %A README.txt", "add %A readme.txt"},
                                    "README.txt\nreadme.txt\n"},
                      CaseNamesCase{"AddReplacesTheSameSpelling",
                                    {"README.txt"},
                                    {"create %A README.txt", "add %A README.txt"},
                                    "README.txt\n"},
                      CaseNamesCase{"DeleteRemovesOnlyTheExactName",
                                    {"a.txt", "A.txt"},
                                    {"create %A a.txt A.txt", "delete %A a.txt"},
                                    "A.txt\n"},
                      CaseNamesCase{"NonAsciiCaseToo",
                                    {"Ärger.txt", "ärger.txt"},
                                    {"create %A Ärger.txt ärger.txt", "delete %A ärger.txt"},
                                    "Ärger.txt\n"}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST(TwkCreateOverAnArchive, AMistypedPathLeavesTheArchiveAsItWas) {
    TempFolder t;
    WriteFile(t / "src/keep.txt", TextBytes(50000));
    const std::string archive = t / "a.zip";
    ASSERT_EQ(
        Capture(kTwk + " create " + Quote(archive) + " -C " + Quote(t / "src") + " keep.txt", t)
            .status,
        0);
    const std::string before = ReadFile(archive);

    const RunResult r =
        Capture(kTwk + " create " + Quote(archive) + " -C " + Quote(t / "src") + " kepe.txt", t);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kepe.txt"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(archive), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 2);
}

} // namespace
