#include "wizard/WizardFlow.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/ScopeExit.h"
#include "platform/Shell.h"
#include "wizard/EarlierInstall.h"
#include "wizard/InstallFolder.h"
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

// Names the running step for as long as it runs.
auto NameStep(std::string& slot, const char* name) {
    slot = name;
    return ScopeExit([&slot] { slot.clear(); });
}

// The MatchMaker and game folders of Edit2 and Edit3 can be handed to the engine; false, with
// a warning naming each folder at fault, when one cannot.
bool TakeEngineFolders(TWizardFace& face, const TSetupLog& log) {
    std::string problems;
    int first = 0;
    for (const auto& [edit, what] : {std::pair<int, const char*>{2, "MatchMaker"}, {3, "game"}}) {
        const std::string problem = EngineFolderProblem(what, face.EditText(edit));
        if (problem.empty()) continue;
        log.Write("Folder refused on page 5: " + problem);
        problems += (problems.empty() ? "" : "\n") + problem;
        if (first == 0) first = edit;
    }
    if (problems.empty()) return true;
    face.ShowWarning(problems, first);
    return false;
}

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
        if (move.From == 5 && move.To == 6 && !TakeEngineFolders(face_, log_)) return;
        if (move.From == 2 && move.To == 3) {
            if (!TakeInstallFolder()) return;
            // Leaving the install folder's page takes up what an install already there handed
            // to the engine.
            PrefillEngineFolders();
        }
        face_.SetPageVisible(move.From, false);
        face_.SetPageVisible(move.To, true);
        page_ = move.To;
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
    log_.Write("Setup cancelled by the user " + Where());
    steps_.Abandon(face_.EditText(1));
    log_.Write("Setup ended by the user (exit status 0)");
    EndProcess(0);
}

bool TWizardFlow::TakeInstallFolder() {
    std::string error;
    const std::string folder = ResolveInstallFolder(face_.EditText(1), error);
    if (folder.empty()) {
        log_.Write("Install folder \"" + face_.EditText(1) + "\" refused: " + error);
        face_.ShowWarning(error, 1);
        return false;
    }
    if (folder != face_.EditText(1)) face_.SetEditText(1, folder);
    return true;
}

void TWizardFlow::ShowTransferComplete() {
    const int total = static_cast<int>(std::clamp<int64_t>(steps_.LastTransferBytes, 0, INT32_MAX));
    // The maximum first, so that the progress is not clamped by the previous one.
    face_.SetGaugeMax(total);
    face_.SetGaugeProgress(total);
}

std::string TWizardFlow::Where() const {
    return step_.empty() ? "on page " + std::to_string(page_) : "during " + step_;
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
        bool lasting = false;
        try {
            work();
            return true;
        } catch (const ESetupStepFailed& failure) {
            message = failure.Message;
            lasting = failure.Lasting;
            log_.Write("Step failed: " + failure.Message + " [" + failure.Detail + "]" +
                       (lasting ? " (another try fails the same way)" : ""));
        } catch (const std::exception& error) {
            message = std::string("Setup could not complete this step: ") + error.what();
            log_.Write(std::string("Step failed: ") + error.what());
        }
        // The user chose "Exit Setup" during a transfer: the failure is the way out.
        if (ProcessEndRequests() != ends) return false;
        if (!face_.AskTryAgain(message + "\n\n" + WizardText::LogHint + log_.FileName(), lasting)) {
            steps_.Abandon(face_.EditText(1));
            log_.Write("Setup ended after a failed step (exit status 1)");
            EndProcess(1);
            return false;
        }
        log_.Write("Trying the step again");
    }
}

void TWizardFlow::Unpack() {
    face_.SetButtonEnabled(6, false);
    face_.SetButtonEnabled(kUnpackButton, false);
    const auto name = NameStep(step_, "step 1, fetching and unpacking files.twk");
    if (!RunStep([this] { steps_.FetchAndUnpack(face_.EditText(1)); })) return;
    ShowTransferComplete();
    face_.SetButtonEnabled(5, true);
}

void TWizardFlow::DownloadEngine() {
    face_.SetButtonEnabled(9, false);
    face_.HideButton(kEngineButton);
    const auto name = NameStep(step_, "step 2, downloading the engine");
    if (!RunStep([this] { steps_.DownloadEngine(face_.EditText(1)); })) return;
    ShowTransferComplete();
    face_.SetButtonEnabled(8, true);
}

void TWizardFlow::Finish() {
    face_.SetButtonEnabled(kFinishButton, false);
    face_.SetButtonEnabled(14, false);
    const auto name = NameStep(step_, "the finish step");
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
