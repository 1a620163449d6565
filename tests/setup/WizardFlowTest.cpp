// What the wizard's buttons do, on a face that only records, as both the Qt and the Win32
// window use it: page order, the folders taken up on leaving the folder page, a failed step's
// question and the way out, the exit dialog's answers and the gauges' values.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/TQuarrier.h"
#include "net/TPXHTTP.h"
#include "platform/Shell.h"
#include "platform/SystemTraits.h"
#include "tests/TestFiles.h"
#include "tests/TestSystem.h"
#include "wizard/InstallFolder.h"
#include "wizard/Unattended.h"
#include "wizard/WizardConst.h"
#include "wizard/WizardFlow.h"

namespace {

// A wizard face with no window. Each call the flow makes lands in a public field, and each
// question is answered from Answers, so a test can script clicks and read back what the flow did.
class TRecordingFace : public TWizardFace {
public:
    // Indexed by page number, with index 0 unused. Only page 1 shows at first, as when the wizard
    // opens.
    std::array<bool, 7> Pages{false, true, false, false, false, false, false};
    std::set<int> Disabled, Hidden;
    std::array<std::string, 4> Edits;
    // Modified marks text as typed by the user. SetEditText clears the mark, so text the flow
    // writes never counts as typed.
    std::array<bool, 4> Modified{};
    std::vector<std::pair<char, int>> GaugeCalls; // 'p' progress, 'm' maximum
    std::vector<std::string> Questions;
    // Once Answers is empty, every further question gets false, the answer that exits.
    std::deque<bool> Answers; // "Try again" for each failure, in turn
    bool ExitShown = false;

    // The one page showing, 0 when none or several do.
    int Page() const {
        int shown = 0;
        for (int page = 1; page <= 6; ++page)
            if (Pages[page]) shown = shown == 0 ? page : -1;
        return shown < 0 ? 0 : shown;
    }

    void SetPageVisible(int page, bool visible) override { Pages[page] = visible; }
    void SetButtonEnabled(int button, bool enabled) override {
        if (enabled)
            Disabled.erase(button);
        else
            Disabled.insert(button);
    }
    void HideButton(int button) override { Hidden.insert(button); }
    std::string EditText(int edit) const override { return Edits[edit]; }
    void SetEditText(int edit, const std::string& text) override {
        Edits[edit] = text;
        Modified[edit] = false;
    }
    bool EditModified(int edit) const override { return Modified[edit]; }
    bool Broadband() const override { return true; }
    void SetGaugeProgress(int value) override { GaugeCalls.emplace_back('p', value); }
    void SetGaugeMax(int value) override { GaugeCalls.emplace_back('m', value); }
    bool AskTryAgain(const std::string& text, bool /*exitByDefault*/) override {
        Questions.push_back(text);
        if (Answers.empty()) return false;
        const bool again = Answers.front();
        Answers.pop_front();
        return again;
    }
    void ShowExitDialog() override { ExitShown = true; }
    void HideExitDialog() override { ExitShown = false; }
    void ShowWarning(const std::string& text, int edit) override {
        Warnings.push_back(text);
        WarnedEdits.push_back(edit);
    }
    std::vector<std::string> Warnings;
    // The edit each warning handed the focus to.
    std::vector<int> WarnedEdits;
};

class WizardFlow : public testfiles::TempFolderTest {
protected:
    WizardFlow() {
        // Nothing listens on port 1 of the loopback: every download fails at once.
        settings_.Server = "127.0.0.1:1";
        settings_.ArchivePassword = "x";
        settings_.EnginePublicKey = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";
        ConfigureSetupComponents(http_, archive_, settings_);
        // The hook catches the status the flow would end the process with, so a test reads it from
        // ended_ and goes on. The destructor restores the earlier hook.
        previousHook_ = SetProcessEndHook([this](int code) { ended_ = code; });
        // Page 2's folder starts inside the test's temporary folder, so any step that runs works
        // there.
        face_.Edits[1] = Path("install");
    }
    ~WizardFlow() override { SetProcessEndHook(previousHook_); }

    // typed leaves page 2 as folder, and --dir takes it so; or, when folder is empty, both
    // refuse it with a warning that holds refusal, and the page keeps what was typed.
    void ExpectInstallFolder(const std::string& typed, const std::string& folder,
                             const std::string& refusal) {
        // A fresh face each time means only this folder's warning and page are seen. Buttons 2 and
        // 3 are Next on pages 1 and 2.
        SCOPED_TRACE("\"" + typed + "\"");
        face_ = TRecordingFace();
        face_.Edits[1] = typed;
        flow_.Click(2);
        flow_.Click(3);
        // The same text given to --dir must give the same folder, or an error of "--dir: "
        // followed by the warning and a usage status when run.
        const std::optional<TCommandLine> line = ParseCommandLine({"--unattended", "--dir", typed});
        ASSERT_TRUE(line);
        if (folder.empty()) {
            EXPECT_EQ(face_.Page(), 2);
            ASSERT_EQ(face_.Warnings.size(), 1u);
            EXPECT_NE(face_.Warnings[0].find(refusal), std::string::npos) << face_.Warnings[0];
            EXPECT_EQ(face_.WarnedEdits, std::vector<int>{1});
            EXPECT_EQ(face_.Edits[1], typed);
            EXPECT_EQ(line->Error, "--dir: " + face_.Warnings[0]);
            EXPECT_EQ(RunCommandLine(*line, {}, {}), exUsage);
        } else {
            EXPECT_EQ(face_.Page(), 3);
            EXPECT_EQ(face_.Warnings, std::vector<std::string>{});
            EXPECT_EQ(face_.Edits[1], folder);
            EXPECT_EQ(line->Error, "");
            EXPECT_EQ(line->Dir, folder);
        }
    }

    // steps_ and flow_ are built from references to the members above them, so this declaration
    // order is the construction order they rely on.
    TSetupSettings settings_;
    TPXHTTP http_;
    TQuarrier archive_;
    TSetupLog log_{Path("setup.log")};
    TSetupSteps steps_{settings_, http_, archive_, log_};
    TRecordingFace face_;
    TWizardFlow flow_{face_, steps_, log_};
    TProcessEndHook previousHook_;
    std::optional<int> ended_;
};

TEST_F(WizardFlow, NextAndBackWalkThePagesInOrder) {
    const int next[] = {2, 3, 5, 8, 11};  // the "Next ->" of pages 1 to 5
    const int back[] = {4, 6, 9, 12, 14}; // the "<- Back" of pages 2 to 6
    // Walks forward to page 6 and back to page 1, one page per click. Neither direction ends the
    // run.
    for (int page = 1; page <= 5; ++page) {
        flow_.Click(next[page - 1]);
        EXPECT_EQ(face_.Page(), page + 1) << "Next on page " << page;
    }
    for (int page = 6; page >= 2; --page) {
        flow_.Click(back[page - 2]);
        EXPECT_EQ(face_.Page(), page - 1) << "Back on page " << page;
    }
    EXPECT_FALSE(ended_);
}

TEST_F(WizardFlow, LeavingTheFolderPageRefreshesOnlyTheFoldersTheUserDidNotType) {
    // Edit 2 counts as typed and keeps its text. Edit 3 does not, so leaving page 2 replaces it
    // with the default game folder.
    face_.Edits[2] = "D:\\mine";
    face_.Modified[2] = true;
    face_.Edits[3] = "stale";
    flow_.Click(2);
    flow_.Click(3);
    EXPECT_EQ(face_.Edits[2], "D:\\mine");
    EXPECT_EQ(face_.Edits[3], WizardText::GameFolder);
}

TEST_F(WizardFlow, AFailedStepKeepsItsNextShutAndGivingUpEndsWithStatusOne) {
    // Buttons 7 and 10 start the two steps, and each fails at once on the unreachable server. next
    // is that page's Next button: 5 on page 3, 8 on page 4.
    const struct {
        int button;
        std::set<int> disabled; // besides the ones that start disabled
        std::set<int> hidden;
        int next;
    } steps[] = {
        {7, {6, 7}, {}, 5},
        {10, {9}, {10}, 8},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.button);
        face_ = TRecordingFace();
        face_.Edits[1] = Path("install");
        face_.Disabled = {1, 5, 8};
        face_.Answers = {true, false}; // "Try again" once, then "Exit Setup"
        ended_.reset();
        flow_.Click(step.button);
        // There are two questions: the first failure, answered "Try again", and the retry's
        // failure, answered Exit. The first must name the log file.
        ASSERT_EQ(face_.Questions.size(), 2u);
        EXPECT_NE(face_.Questions[0].find(WizardText::LogHint + log_.FileName()), std::string::npos)
            << face_.Questions[0];
        // Exit ends with status 1, and the failed step leaves no install folder.
        EXPECT_EQ(ended_, 1);
        for (int button : step.disabled)
            EXPECT_TRUE(face_.Disabled.count(button)) << "Button" << button;
        EXPECT_TRUE(face_.Disabled.count(step.next)) << "Button" << step.next;
        EXPECT_EQ(face_.Hidden, step.hidden);
        EXPECT_FALSE(std::filesystem::exists(Path("install")));
    }
}

// The form the set-up shows a folder (UTF-8) in: absolute, normalised, the system's
// delimiters.
std::string Shown(const std::string& utf8) {
    // Built from a u8string so the bytes are read as UTF-8 on every system, not in the local code
    // page. For example, "rel/x/" becomes the current folder joined with "rel/x", its trailing
    // delimiter dropped; a one-character root such as "/" is kept.
    const std::filesystem::path path(std::u8string(utf8.begin(), utf8.end()));
    const std::u8string form =
        std::filesystem::absolute(path).lexically_normal().make_preferred().u8string();
    std::string text(form.begin(), form.end());
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\'))
        text.pop_back();
    return text;
}

TEST_F(WizardFlow, InstallFolderIsResolvedOrRefusedAlikeInTheWindowAndForDir) {
    // HOME and USERPROFILE both point at the test's home, so "~" resolves to it on either system.
    const testsys::ScopedEnv home("HOME", Path("home"));
    const testsys::ScopedEnv profile("USERPROFILE", Path("home"));
    std::filesystem::create_directories(Path("home"));
    testfiles::WriteFile(Path("a file"), "not a folder");
    // A folder of the system on each platform, which must be refused as an install folder.
    const std::string systemFolder = kDrivePaths ? "C:\\Windows\\Fonts" : "/usr/share/x";
    const std::string root = kDrivePaths ? "C:\\" : "/";
    const struct {
        std::string typed;
        std::string folder;  // the resolved folder, or empty when refused
        std::string refusal; // part of the warning
    } cases[] = {
        {"", "", "Please type the folder"},
        {"   ", "", "Please type the folder"},
        {"~", "", "is your home folder"},
        {"~/", "", "is your home folder"},
        {"~/Jeux été/Tarnwick", Shown(Path("home") + "/Jeux été/Tarnwick"), ""},
        {"~/a/../b/./c/", Shown(Path("home") + "/b/c"), ""},
        {"rel/x/", Shown("rel/x"), ""},
        {Path("home"), "", "is your home folder"},
        {Path("a file"), "", "is a file, not a folder"},
        {root, "", "is a folder of the system"},
        {systemFolder, "", "is a folder of the system"},
        {kDrivePaths ? "C:\\Program Files" : "/etc", "", "is a folder of the system"},
        {Path("install"), Shown(Path("install")), ""},
    };
    for (const auto& c : cases)
        ExpectInstallFolder(c.typed, c.folder, c.refusal);
    EXPECT_FALSE(ended_);
}

TEST_F(WizardFlow, WindowsOnly_FolderNamesWindowsRefusesAreRefusedOnTheirPageAndUncStays) {
    if (!testsys::kWindows) GTEST_SKIP() << "these are ordinary names outside Windows";
    const struct {
        std::string typed;
        std::string folder;  // the resolved folder, or empty when refused
        std::string refusal; // part of the warning
    } cases[] = {
        {"C:\\con", "", "\"con\" is the name of a device"},
        {"C:\\Games\\aux", "", "\"aux\" is the name of a device"},
        {"C:\\Games\\nul.d\\Tarnwick", "", "\"nul.d\" is the name of a device"},
        {"C:\\Games\\COM1", "", "\"COM1\" is the name of a device"},
        {"C:\\Games\\CONIN$", "", "\"CONIN$\" is the name of a device"},
        {"C:\\Games\\conout$", "", "\"conout$\" is the name of a device"},
        {"C:\\Tar<>nwick", "", "the name \"Tar<>nwick\" holds a character a file name can't"},
        {"C:\\Games\\a|b", "", "holds a character a file name can't contain"},
        {"C:\\Games\\what?", "", "holds a character a file name can't contain"},
        {"C:\\Games\\x:y", "", "holds a character a file name can't contain"},
        {"C:\\Games\\Tarnwick.", "", "\"Tarnwick.\" ends in a dot or a space"},
        {"C:\\Games\\Tarnwick \\sub", "", "\"Tarnwick \" ends in a dot or a space"},
        {"\\\\.\\con", "", "it names a device"},
        {"\\\\server\\share", "", "is a folder of the system"},
        // UNC folders stay UNC, whatever delimiters they were typed with.
        {"\\\\server\\share\\tw", "\\\\server\\share\\tw", ""},
        {"//server/share/tw/", "\\\\server\\share\\tw", ""},
        {"\\\\server\\share\\a\\..\\tw", "\\\\server\\share\\tw", ""},
        {"C:/Games/console", "C:\\Games\\console", ""},
        {"C:\\Games\\com10\\x.y", "C:\\Games\\com10\\x.y", ""},
    };
    for (const auto& c : cases)
        ExpectInstallFolder(c.typed, c.folder, c.refusal);
}

TEST_F(WizardFlow, EngineFoldersTheCodePageCannotHoldKeepPage5AndAreUsageErrors) {
    const std::string page = "The game folder \"C:\\Jeux \u0151\" holds \"\u0151\", which the "
                             "engine's code page (Windows-1252) cannot hold.";
    const struct {
        const char* what;
        std::string matchMaker, game;
        std::vector<std::string> faults; // on Windows, each a part of the warning
        int focus = 0;                   // the edit the warning hands the focus to
    } cases[] = {
        {"é is Windows-1252's", "C:\\Jeux été\\Matchmaker", "C:\\Jeux été", {}},
        // An accent typed apart from its letter is the same letter.
        {"é typed as e and an accent", "C:\\Jeux e\u0301te\u0301\\Matchmaker", "C:\\Game", {}},
        {"only the game folder", "C:\\Jeux été\\Matchmaker", "C:\\Jeux \u0151", {page}, 3},
        {"only the MatchMaker folder",
         "C:\\日本",
         "C:\\Game",
         {"The MatchMaker folder \"C:\\日本\" holds \"日\""},
         2},
        {"both",
         "C:\\\u0141odz",
         "C:\\Jeux \u0151",
         {"The MatchMaker folder \"C:\\\u0141odz\" holds \"\u0141\"", page},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Outside Windows every case must pass: the page moves on and the command line has no
        // error.
        const bool refused = testsys::kWindows && !c.faults.empty();
        face_ = TRecordingFace();
        face_.Edits[1] = Path("install");
        // Next on pages 1 to 4 reaches page 5, where button 11 is Next.
        for (const int button : {2, 3, 5, 8})
            flow_.Click(button);
        ASSERT_EQ(face_.Page(), 5);
        face_.Edits[2] = c.matchMaker;
        face_.Edits[3] = c.game;
        flow_.Click(11);
        EXPECT_EQ(face_.Page(), refused ? 5 : 6);
        ASSERT_EQ(face_.Warnings.size(), refused ? 1u : 0u);
        const std::optional<TCommandLine> line =
            ParseCommandLine({"--unattended", "--matchmaker", c.matchMaker, "--game", c.game});
        ASSERT_TRUE(line);
        if (!refused) {
            EXPECT_EQ(line->Error, "");
            continue;
        }
        const std::string& warning = face_.Warnings[0];
        EXPECT_EQ(face_.WarnedEdits[0], c.focus);
        for (const std::string& fault : c.faults) {
            EXPECT_NE(warning.find(fault), std::string::npos) << warning;
            EXPECT_NE((line->Error + "\n" + warning).find(fault), std::string::npos);
        }
        // The folder that is fine is not blamed.
        if (c.faults.size() == 1) {
            const bool matchMakerAtFault = warning.find("MatchMaker") != std::string::npos;
            EXPECT_EQ(warning.find(matchMakerAtFault ? c.game : c.matchMaker), std::string::npos)
                << warning;
        }
        // The command line's error names the option of the first fault. When both folders are at
        // fault, the MatchMaker folder comes first.
        EXPECT_EQ(line->Error.rfind(c.faults[0].find("MatchMaker") != std::string::npos
                                        ? "--matchmaker: The MatchMaker folder"
                                        : "--game: The game folder",
                                    0),
                  0u)
            << line->Error;
        EXPECT_EQ(RunCommandLine(*line, {}, {}), exUsage);
    }
    EXPECT_FALSE(ended_);
}

TEST_F(WizardFlow, ExitDialogNoGoesBackAndYesEndsWithStatusZero) {
    // Button 15 opens the exit dialog. No closes it without ending the run. Yes ends with status 0
    // and logs the page it was left on, which is page 2 after one Next.
    flow_.Click(15);
    EXPECT_TRUE(face_.ExitShown);
    flow_.ExitAnswered(false);
    EXPECT_FALSE(face_.ExitShown);
    EXPECT_FALSE(ended_);
    flow_.Click(2);
    flow_.Click(15);
    flow_.ExitAnswered(true);
    EXPECT_EQ(ended_, 0);
    const std::string log = testfiles::ReadFile(Path("setup.log"));
    EXPECT_NE(log.find("Setup cancelled by the user on page 2\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Setup ended by the user (exit status 0)\n"), std::string::npos) << log;
}

TEST_F(WizardFlow, GaugesTakeTheProgressBeforeTheMaximumWithinIntRange) {
    // Each call sends the progress, then the maximum, both clamped into int: 5 and 6 billion
    // become INT_MAX, and -1 becomes 0.
    flow_.Progress(5'000'000'000, 6'000'000'000);
    flow_.Progress(-1, 10);
    const std::vector<std::pair<char, int>> calls = {
        {'p', INT_MAX}, {'m', INT_MAX}, {'p', 0}, {'m', 10}};
    EXPECT_EQ(face_.GaugeCalls, calls);
}

} // namespace
