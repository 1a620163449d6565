#include "wizard/Unattended.h"

#include <filesystem>
#include <ostream>
#include <set>
#include <sstream>

#include "archive/TQuarrier.h"
#include "net/TPXHTTP.h"
#include "platform/Shell.h"
#include "wizard/EarlierInstall.h"
#include "wizard/TSetupSteps.h"
#include "wizard/Uninstall.h"
#include "wizard/WizardConst.h"

namespace {

std::string DefaultInstallFolder() {
    return XdgDataHome() + '/' + WizardText::InstallSubfolder;
}

// The folder as an absolute path without a trailing '/': the record and the uninstall entry
// must find it from anywhere.
std::string FullFolder(const std::string& folder) {
    std::error_code error;
    std::string full = std::filesystem::absolute(folder, error).lexically_normal().string();
    if (error) full = folder;
    while (full.size() > 1 && full.back() == '/')
        full.pop_back();
    return full;
}

} // namespace

std::optional<TCommandLine> ParseCommandLine(const std::vector<std::string>& args) {
    static const std::set<std::string> modes = {"--help", "-h", "--unattended", "--uninstall"};
    static const std::set<std::string> valued = {"--dir", "--matchmaker", "--game", "--mode"};
    bool ours = false;
    for (const std::string& arg : args) {
        const std::string name = arg.substr(0, arg.find('='));
        ours = ours || modes.count(arg) != 0 || valued.count(name) != 0 || arg == "--no-start";
    }
    if (!ours) return std::nullopt;

    TCommandLine line;
    const auto error = [&](std::string text) {
        if (line.Error.empty()) line.Error = std::move(text);
    };
    std::set<std::string> installOptions;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> value;
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        if (valued.count(arg) != 0) {
            if (!value) {
                if (i + 1 >= args.size()) {
                    error(arg + " needs a value");
                    break;
                }
                value = args[++i];
            }
            if (arg == "--dir") {
                if (value->empty()) error("--dir needs a folder");
                line.Dir = *value;
            } else if (arg == "--matchmaker") {
                line.MatchMaker = *value;
                installOptions.insert(arg);
            } else if (arg == "--game") {
                line.Game = *value;
                installOptions.insert(arg);
            } else if (*value == "broadband" || *value == "dialup") {
                line.Broadband = *value == "broadband";
                installOptions.insert(arg);
            } else {
                error("--mode takes broadband or dialup, not \"" + *value + "\"");
            }
        } else if (value) {
            error(arg + " takes no value");
        } else if (arg == "--help" || arg == "-h") {
            line.Help = true;
        } else if (arg == "--unattended") {
            line.Unattended = true;
        } else if (arg == "--uninstall") {
            line.Uninstall = true;
        } else if (arg == "--no-start") {
            line.NoStart = true;
            installOptions.insert(arg);
        } else {
            error("unknown option \"" + arg + "\"");
        }
    }
    if (line.Help) return line;
    if (!line.Unattended && !line.Uninstall)
        error("the options need --unattended (install without the wizard) or --uninstall");
    if (line.Uninstall && !installOptions.empty())
        error(*installOptions.begin() + " is an option of the install, not of --uninstall");
    line.Dir = FullFolder(line.Dir.empty() ? DefaultInstallFolder() : line.Dir);
    return line;
}

std::string UsageText() {
    return "usage: tarnwick-setup                      the set-up wizard\n"
           "       tarnwick-setup --unattended [OPTIONS]\n"
           "       tarnwick-setup --uninstall [--unattended] [--dir DIR]\n"
           "\n"
           "--unattended       install without a window: fetch, check and unpack files.twk;\n"
           "                   fetch and check the engine; write settings2.dat; make the\n"
           "                   shortcut; start the engine. With --uninstall: no question.\n"
           "--uninstall        remove what set-up installed in DIR (by DIR/install.record);\n"
           "                   files changed or added since are kept and listed\n"
           "--dir DIR          the install folder (default: " +
           DefaultInstallFolder() +
           ")\n"
           "--matchmaker DIR   the MatchMaker folder for settings2.dat (default: the one an\n"
           "                   earlier install wrote, else " +
           WizardText::MatchMakerFolder +
           ")\n"
           "--game DIR         the game folder for settings2.dat (default: as above, else\n"
           "                   " +
           WizardText::GameFolder +
           ")\n"
           "--mode MODE        broadband: the shortcut starts the engine at log-in (default);\n"
           "                   dialup: the shortcut is on the desktop\n"
           "--no-start         do not start the engine at the end\n"
           "--help             this text\n"
           "\n"
           "Exit status: 0 installed (or uninstalled), 1 a step failed (its message is on\n"
           "standard error), 2 a usage error. The log of every run is appended to\n" +
           TSetupLog::DefaultFileName() + ".\n";
}

int RunUnattendedInstall(const TCommandLine& line, const TSetupSettings& settings,
                         std::ostream& out, std::ostream& err, const TSetupLog& log) {
    TPXHTTP http;
    TQuarrier archive;
    ConfigureSetupComponents(http, archive, settings);
    TSetupSteps steps(settings, http, archive, log);
    std::string downloading;
    int shown = -1;
    http.OnPacketRecvd = [&](VOzararivu*) {
        if (http.BytesTotal <= 0) return;
        const int64_t percent = http.BytesRecvd * 100 / http.BytesTotal;
        const int tenth = static_cast<int>(std::min<int64_t>(percent, 100) / 10 * 10);
        if (tenth <= shown) return;
        shown = tenth;
        out << "      " << downloading << ": " << tenth << "%" << std::endl;
    };
    const std::string& folder = line.Dir;
    TEngineFolders engineFolders = EarlierEngineFolders(folder);
    if (line.MatchMaker) engineFolders.MatchMaker = *line.MatchMaker;
    if (line.Game) engineFolders.Game = *line.Game;

    log.Write("Setup started unattended, installing into " + folder);
    out << "Installing Tarnwick Downloader XP into " << folder << std::endl;
    try {
        out << "[1/4] Fetching files.twk and unpacking it" << std::endl;
        downloading = "files.twk";
        shown = -1;
        steps.FetchAndUnpack(folder);
        out << "[2/4] Fetching downloader.exe" << std::endl;
        downloading = WizardText::EngineFileName;
        shown = -1;
        steps.DownloadEngine(folder);
        out << "[3/4] Writing " << WizardText::SettingsFileName << std::endl;
        steps.WriteSettings(folder, engineFolders.MatchMaker, engineFolders.Game);
        out << "[4/4] Making the shortcut" << std::endl;
        const std::string shortcut = steps.MakeShortcut(folder, line.Broadband);
        out << "      " << (shortcut.empty() ? "the shortcut could not be made" : shortcut)
            << std::endl;
        steps.MakeUninstallEntry(folder, line.Broadband);
        steps.WriteRecord(folder);
    } catch (const ESetupStepFailed& failure) {
        log.Write("Step failed: " + failure.Message + " [" + failure.Detail + "]");
        log.Write("Setup ended after a failed step (exit status 1)");
        err << "tarnwick-setup: " << failure.Message << "\n"
            << WizardText::LogHint << log.FileName() << std::endl;
        return exFailed;
    } catch (const std::exception& error) {
        log.Write(std::string("Step failed: ") + error.what());
        err << "tarnwick-setup: " << error.what() << "\n"
            << WizardText::LogHint << log.FileName() << std::endl;
        return exFailed;
    }
    if (!line.NoStart) {
        out << "Starting the engine" << std::endl;
        if (!steps.StartEngine(folder)) out << "      the engine could not be started" << std::endl;
    }
    log.Write("Setup finished (exit status 0)");
    out << "Installed. The log of the run: " << log.FileName() << std::endl;
    return exInstalled;
}

int RunUninstall(const TCommandLine& line, std::ostream& out, std::ostream& err,
                 const TSetupLog& log,
                 const std::function<bool(const std::string& question)>& confirm,
                 const std::function<void(const std::string& text, bool ok)>& report) {
    const std::string& folder = line.Dir;
    const auto tell = [&](const std::string& text, bool ok) {
        if (report)
            report(text, ok);
        else
            (ok ? out : err) << text << std::endl;
    };
    try {
        if (!line.Unattended && confirm) {
            const TUninstallResult plan = PlanUninstall(folder);
            std::string question = "Remove Tarnwick Downloader XP from " + folder + "?";
            if (!plan.Kept.empty()) {
                question += "\n\nThese stay, as they were changed or added since the install:";
                for (const std::string& kept : plan.Kept)
                    question += "\n" + kept;
            }
            if (!confirm(question)) {
                log.Write("Uninstall from " + folder + " cancelled");
                tell("Nothing was removed.", false);
                return exFailed;
            }
        }
        const TUninstallResult result = Uninstall(folder, log);
        std::ostringstream text;
        text << "Removed " << result.Removed.size() << " files, folders and shortcuts of "
             << "Tarnwick Downloader XP from " << folder << ".";
        if (!result.Kept.empty()) {
            text << "\nKept:";
            for (const std::string& kept : result.Kept)
                text << "\n  " << kept;
        }
        if (!result.Failed.empty()) {
            text << "\nCould not remove:";
            for (const std::string& failed : result.Failed)
                text << "\n  " << failed;
            text << "\n" << WizardText::LogHint << log.FileName();
        }
        tell(text.str(), result.Failed.empty());
        return result.Failed.empty() ? exInstalled : exFailed;
    } catch (const std::exception& error) {
        log.Write(std::string("Uninstall failed: ") + error.what());
        tell(std::string("tarnwick-setup: ") + error.what(), false);
        return exFailed;
    }
}
