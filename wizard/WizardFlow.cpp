#include "wizard/WizardFlow.h"

#include <algorithm>
#include <optional>

#include "platform/Shell.h"
#include "wizard/EarlierInstall.h"
#include "wizard/SetupFiles.h"
#include "wizard/WizardConst.h"

namespace {

// A page move: the button, the page it leaves and the page it shows.
struct TPageMove {
    int Button, From, To;
};

constexpr TPageMove kPageMoves[] = {
    {2, 1, 2}, {4, 2, 1}, {3, 2, 3},  {6, 3, 2},  {5, 3, 4},
    {9, 4, 3}, {8, 4, 5}, {12, 5, 4}, {11, 5, 6}, {14, 6, 5},
};

enum : int { kUnpackButton = 7, kEngineButton = 10, kFinishButton = 13, kExitButton = 15 };

} // namespace

std::string DefaultInstallFolder() {
    return JoinPath(XdgDataHome(), WizardText::InstallSubfolder);
}

std::string ErrorReportText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        return message + '.';
    }
    return message;
}

TWizardFlow::TWizardFlow(TWizardFace& face, TSetupSteps& steps, const TSetupLog& log)
    : face_(face), steps_(steps), log_(log) {}

void TWizardFlow::PrefillFolders() {
    const std::optional<std::string> earlier = EarlierInstallFolder();
    face_.SetEditText(1, earlier ? *earlier : DefaultInstallFolder());
    PrefillEngineFolders();
}

// Edit2 and Edit3 from the install in Edit1 (the defaults when there is none), unless the
// user typed in them.
void TWizardFlow::PrefillEngineFolders() {
    const TEngineFolders folders = EarlierEngineFolders(face_.EditText(1));
    if (!face_.EditModified(2)) face_.SetEditText(2, folders.MatchMaker);
    if (!face_.EditModified(3)) face_.SetEditText(3, folders.Game);
}

void TWizardFlow::Click(int button) {
    for (const TPageMove& move : kPageMoves) {
        if (move.Button != button) continue;
        // Leaving the install folder's page takes up what an install already there handed
        // to the engine.
        if (move.From == 2 && move.To == 3) PrefillEngineFolders();
        face_.SetPageVisible(move.From, false);
        face_.SetPageVisible(move.To, true);
        return;
    }
    switch (button) {
    case kUnpackButton:
        Unpack();
        break;
    case kEngineButton:
        DownloadEngine();
        break;
    case kFinishButton:
        Finish();
        break;
    case kExitButton:
        face_.ShowExitDialog();
        break;
    default:
        break;
    }
}

void TWizardFlow::ExitAnswered(bool leave) {
    if (!leave) {
        face_.HideExitDialog();
        return;
    }
    // A transfer cut short leaves no part of the archive behind.
    steps_.DiscardDownload();
    EndProcess(0);
}

void TWizardFlow::Progress(int64_t received, int64_t total) {
    const auto gaugeValue = [](int64_t bytes) {
        return static_cast<int>(std::clamp<int64_t>(bytes, 0, INT32_MAX));
    };
    // This order is what the user sees: the progress is clamped by the previous maximum.
    face_.SetGaugeProgress(gaugeValue(received));
    face_.SetGaugeMax(gaugeValue(total));
}

bool TWizardFlow::RunStep(const std::function<void()>& work) {
    for (;;) {
        const unsigned ends = ProcessEndRequests();
        std::string message;
        try {
            work();
            return true;
        } catch (const ESetupStepFailed& failure) {
            message = failure.Message;
            log_.Write("Step failed: " + failure.Message + " [" + failure.Detail + "]");
        } catch (const std::exception& error) {
            message = std::string("Setup could not complete this step: ") + error.what();
            log_.Write(std::string("Step failed: ") + error.what());
        }
        // The user chose "Exit Setup" during a transfer: the failure is the way out.
        if (ProcessEndRequests() != ends) return false;
        if (!face_.AskTryAgain(message + "\n\n" + WizardText::LogHint + log_.FileName())) {
            log_.Write("Setup ended after a failed step (exit status 1)");
            steps_.DiscardDownload();
            EndProcess(1);
            return false;
        }
        log_.Write("Trying the step again");
    }
}

void TWizardFlow::Unpack() {
    face_.SetButtonEnabled(6, false);
    face_.SetButtonEnabled(kUnpackButton, false);
    if (!RunStep([this] { steps_.FetchAndUnpack(face_.EditText(1)); })) return;
    face_.SetButtonEnabled(5, true);
}

void TWizardFlow::DownloadEngine() {
    face_.SetButtonEnabled(9, false);
    face_.HideButton(kEngineButton);
    if (!RunStep([this] { steps_.DownloadEngine(face_.EditText(1)); })) return;
    face_.SetButtonEnabled(8, true);
}

void TWizardFlow::Finish() {
    face_.SetButtonEnabled(kFinishButton, false);
    face_.SetButtonEnabled(14, false);
    const std::string installFolder = face_.EditText(1);
    const bool broadband = face_.Broadband();
    if (!RunStep(
            [&] { steps_.WriteSettings(installFolder, face_.EditText(2), face_.EditText(3)); }))
        return;
    // A shortcut or a start that fails is no reason to call the install failed.
    steps_.MakeShortcut(installFolder, broadband);
    steps_.MakeUninstallEntry(installFolder, broadband);
    if (!RunStep([&] { steps_.WriteRecord(installFolder); })) return;
    steps_.StartEngine(installFolder);
    finished_ = true;
    log_.Write("Setup finished (exit status 0)");
    EndProcess(0);
}
