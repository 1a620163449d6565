// twk's own usage: asked for, it goes to standard output with exit 0; a wrong or missing
// command gets it on standard error with exit 2, the wrong one named.
#include <gtest/gtest.h>

#include "tests/archive/ExtractFixtures.h"

using namespace fixtures;

namespace {

const std::string kTwk = TWK_BINARY_DIR "/bin/twk";

struct UsageCase {
    const char* Name;
    std::string Arguments;
    int Status;
    bool ToStandardOutput;
    std::string Error; // expected on standard error besides the usage
};

class TwkUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(TwkUsage, GoesWhereItWasAskedFor) {
    const UsageCase& c = GetParam();
    TempFolder t;
    const RunResult r = Capture(kTwk + " " + c.Arguments, t);
    EXPECT_EQ(r.status, c.Status);
    const std::string& usage = c.ToStandardOutput ? r.out : r.err;
    const std::string& other = c.ToStandardOutput ? r.err : r.out;
    EXPECT_EQ(usage.rfind(c.Error + "usage:\n", 0), 0u) << usage;
    EXPECT_EQ(other, "");
    // Every command, and what -m takes.
    for (const char* line :
         {"  twk get URL", "  twk list ARCHIVE [-v]", "  twk extract ARCHIVE", "[-o | -n]",
          "  twk test ARCHIVE", "  twk create ARCHIVE", "  twk add ARCHIVE", "  twk delete ARCHIVE",
          "-m MODE   0 stores, 1 to 9 deflate"})
        EXPECT_NE(usage.find(line), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Arguments, TwkUsage,
                         ::testing::Values(UsageCase{"LongHelp", "--help", 0, true, ""},
                                           UsageCase{"ShortHelp", "-h", 0, true, ""},
                                           UsageCase{"HelpCommand", "help", 0, true, ""},
                                           UsageCase{"UnknownCommand", "frobnicate", 2, false,
                                                     "twk: unknown command frobnicate\n"},
                                           UsageCase{"NoCommand", "", 2, false, ""}),
                         [](const auto& p) { return std::string(p.param.Name); });

} // namespace
