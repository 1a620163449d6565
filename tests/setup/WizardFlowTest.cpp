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
#include "tests/TestFiles.h"
#include "wizard/WizardConst.h"
#include "wizard/WizardFlow.h"

namespace {

class TRecordingFace : public TWizardFace {
public:
    std::array<bool, 7> Pages{false, true, false, false, false, false, false};
    std::set<int> Disabled, Hidden;
    std::array<std::string, 4> Edits;
    std::array<bool, 4> Modified{};
    std::vector<std::pair<char, int>> GaugeCalls; // 'p' progress, 'm' maximum
    std::vector<std::string> Questions;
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
    bool AskTryAgain(const std::string& text) override {
        Questions.push_back(text);
        if (Answers.empty()) return false;
        const bool again = Answers.front();
        Answers.pop_front();
        return again;
    }
    void ShowExitDialog() override { ExitShown = true; }
    void HideExitDialog() override { ExitShown = false; }
};

class WizardFlow : public testfiles::TempFolderTest {
protected:
    WizardFlow() {
        // Nothing listens on port 1 of the loopback: every download fails at once.
        settings_.Server = "127.0.0.1:1";
        settings_.ArchivePassword = "x";
        settings_.EnginePublicKey = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";
        ConfigureSetupComponents(http_, archive_, settings_);
        previousHook_ = SetProcessEndHook([this](int code) { ended_ = code; });
        face_.Edits[1] = Path("install");
    }
    ~WizardFlow() override { SetProcessEndHook(previousHook_); }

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
    face_.Edits[2] = "D:\\mine";
    face_.Modified[2] = true;
    face_.Edits[3] = "stale";
    flow_.Click(2);
    flow_.Click(3);
    EXPECT_EQ(face_.Edits[2], "D:\\mine");
    EXPECT_EQ(face_.Edits[3], WizardText::GameFolder);
}

TEST_F(WizardFlow, AFailedStepKeepsItsNextShutAndGivingUpEndsWithStatusOne) {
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
        ASSERT_EQ(face_.Questions.size(), 2u);
        EXPECT_NE(face_.Questions[0].find(WizardText::LogHint + log_.FileName()), std::string::npos)
            << face_.Questions[0];
        EXPECT_EQ(ended_, 1);
        for (int button : step.disabled)
            EXPECT_TRUE(face_.Disabled.count(button)) << "Button" << button;
        EXPECT_TRUE(face_.Disabled.count(step.next)) << "Button" << step.next;
        EXPECT_EQ(face_.Hidden, step.hidden);
        EXPECT_FALSE(std::filesystem::exists(Path("install")));
    }
}

TEST_F(WizardFlow, ExitDialogNoGoesBackAndYesEndsWithStatusZero) {
    flow_.Click(15);
    EXPECT_TRUE(face_.ExitShown);
    flow_.ExitAnswered(false);
    EXPECT_FALSE(face_.ExitShown);
    EXPECT_FALSE(ended_);
    flow_.Click(15);
    flow_.ExitAnswered(true);
    EXPECT_EQ(ended_, 0);
}

TEST_F(WizardFlow, GaugesTakeTheProgressBeforeTheMaximumWithinIntRange) {
    flow_.Progress(5'000'000'000, 6'000'000'000);
    flow_.Progress(-1, 10);
    const std::vector<std::pair<char, int>> calls = {
        {'p', INT_MAX}, {'m', INT_MAX}, {'p', 0}, {'m', 10}};
    EXPECT_EQ(face_.GaugeCalls, calls);
}

} // namespace
