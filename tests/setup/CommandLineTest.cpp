// The set-up's command line: a word that looks like an option is one of its options or a usage
// error, never a start of the wizard, and the Windows spellings (/unattended, /?) are the same
// options.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "wizard/Unattended.h"

namespace {

// What a line starts: the wizard (no command line), the help, an unattended run, or a usage
// error.
enum class TOutcome { Wizard, Help, Unattended, Usage, Version, MakeSetup };

struct LineCase {
    std::vector<std::string> Args;
    TOutcome Outcome;
    std::string Error; // part of the usage error
};

class SetupCommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(SetupCommandLine, ParsesOrRefuses) {
    const LineCase& c = GetParam();
    const std::optional<TCommandLine> line = ParseCommandLine(c.Args);
    ASSERT_EQ(!line, c.Outcome == TOutcome::Wizard);
    if (!line) return;
    if (c.Outcome == TOutcome::Usage) {
        EXPECT_NE(line->Error.find(c.Error), std::string::npos) << line->Error;
        return;
    }
    EXPECT_EQ(line->Error, "");
    EXPECT_EQ(line->Help, c.Outcome == TOutcome::Help);
    EXPECT_EQ(line->Unattended, c.Outcome == TOutcome::Unattended);
    EXPECT_EQ(line->Version, c.Outcome == TOutcome::Version);
    EXPECT_EQ(line->MakeSetup.has_value(), c.Outcome == TOutcome::MakeSetup);
}

std::string Shown(const ::testing::TestParamInfo<LineCase>& info) {
    std::string name;
    for (const std::string& arg : info.param.Args)
        for (const char c : arg)
            if (std::isalnum(static_cast<unsigned char>(c)))
                name += c;
            else if (c == '?')
                name += "Query";
    return (name.empty() ? "Empty" : name) + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SetupCommandLine,
    ::testing::Values(
        LineCase{{}, TOutcome::Wizard, ""}, LineCase{{"-"}, TOutcome::Wizard, ""},
        LineCase{{"/?"}, TOutcome::Help, ""}, LineCase{{"-h"}, TOutcome::Help, ""},
        LineCase{{"/help"}, TOutcome::Help, ""},
        LineCase{{"/unattended"}, TOutcome::Unattended, ""},
        LineCase{{"/unattended", "/no-start", "/mode", "dialup"}, TOutcome::Unattended, ""},
        LineCase{{"/unattended", "/dir=/x"}, TOutcome::Unattended, ""},
        LineCase{{"--bogus"}, TOutcome::Usage, "unknown option \"--bogus\""},
        LineCase{{"/bogus"}, TOutcome::Usage, "unknown option \"/bogus\""},
        LineCase{{"-x"}, TOutcome::Usage, "unknown option \"-x\""},
        LineCase{{"--version"}, TOutcome::Version, ""},
        LineCase{{"/version"}, TOutcome::Version, ""},
        LineCase{{"--unattended", "word"}, TOutcome::Usage, "unknown option \"word\""},
        LineCase{{"--unattended", "--bogus"}, TOutcome::Usage, "unknown option \"--bogus\""},
        LineCase{{"/unattended", "/bogus"}, TOutcome::Usage, "unknown option \"/bogus\""},
        // The value of an option is never taken for an option itself.
        LineCase{{"--unattended", "--dir", "/opt/tw"}, TOutcome::Unattended, ""}),
    Shown);

// --make-setup CONF [PROGRAM] -o FILE, and nothing else with it.
INSTANTIATE_TEST_SUITE_P(
    MakeSetup, SetupCommandLine,
    ::testing::Values(
        LineCase{{"--make-setup", "a.conf", "-o", "out"}, TOutcome::MakeSetup, ""},
        LineCase{{"--make-setup", "a.conf", "prog.exe", "-o", "out"}, TOutcome::MakeSetup, ""},
        LineCase{{"/make-setup", "a.conf", "-o", "out"}, TOutcome::MakeSetup, ""},
        LineCase{{"--make-setup", "a.conf"}, TOutcome::Usage, "needs -o FILE"},
        LineCase{{"--make-setup"}, TOutcome::Usage, "--make-setup needs a value"},
        LineCase{
            {"--make-setup", "a.conf", "p", "q", "-o", "o"}, TOutcome::Usage, "not also \"q\""},
        LineCase{{"--make-setup", "a", "-o", "o", "--unattended"}, TOutcome::Usage, "takes only"}),
    Shown);

// A usage error ends the run with status 2 before anything else happens: no settings read, no
// window, no question.
TEST(SetupCommandLineRun, AUsageErrorExitsWith2) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus"}, {"/bogus"}, {"--unattended", "--bogus"}}) {
        const std::optional<TCommandLine> line = ParseCommandLine(args);
        ASSERT_TRUE(line);
        bool asked = false;
        EXPECT_EQ(RunCommandLine(
                      *line, [&](const std::string&) { return asked = true; },
                      [&](const std::string&, bool) { asked = true; }),
                  exUsage)
            << args.back();
        EXPECT_FALSE(asked);
    }
}

// The Linux wizard's window toolkit reads its own options from the same line; the Win32 face
// lets them pass.
INSTANTIATE_TEST_SUITE_P(
    ToolkitOptions, SetupCommandLine,
    ::testing::Values(LineCase{{"-platform", "offscreen"}, TOutcome::Wizard, ""},
                      LineCase{{"-style=fusion", "-reverse"}, TOutcome::Wizard, ""},
                      LineCase{{"-platform", "offscreen", "--bogus"},
                               TOutcome::Usage,
                               "unknown option \"--bogus\""}),
    Shown);

} // namespace
