// twk extract: non-interactive extraction; every failed or skipped entry is reported and
// makes the exit status 1.
#include <gtest/gtest.h>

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
        ExtractCase{"MissingOptionValue", "-d", 2, {}, {"usage"}},
        ExtractCase{"UnknownOption", "-x DIR", 2, {}, {"usage"}}),
    [](const ::testing::TestParamInfo<ExtractCase>& info) { return info.param.Name; });

TEST(TwkExtractFailures, EveryFailureIsPrintedAndTheRestExtracted) {
    TempFolder t;
    WriteFile(t / "mixed.zip", BuildZip({{"../escape.txt", "evil"},
                                         {"cut.bin", "0123456789", 0, 20, 0x20, 1000, 1000},
                                         {"good.txt", "fine"}}));
    fs::create_directories(t / "root");
    const RunResult r =
        Capture(kTwk + " extract " + Quote(t / "mixed.zip") + " -d " + Quote(t / "root/out"), t);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("../escape.txt: Cannot create file \"../escape.txt\" - Native error: "
                         "00019"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("cut.bin: Invalid size or check sum of file or unsupported compression "
                         "format - Native error: 00008"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(RegularFilesBelow(t / "root"), std::vector<std::string>{"out/good.txt"});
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
