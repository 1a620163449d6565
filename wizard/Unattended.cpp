/*
 * The command-line face of the set-up. It decides whether a command line asks for the set-up's own
 * options rather than the wizard, and parses it into a TCommandLine that keeps only the first
 * usage error. It then dispatches to help, version, stamping a set-up program, uninstall or
 * unattended install. The unattended install drives TSetupSteps through its steps in a fixed order
 * and prints a download percentage from the HTTP client's packet callback. On a failed step or on
 * SIGINT/SIGTERM it calls Abandon, so the run leaves nothing of its own, and it returns the
 * matching exit status. The uninstall asks first unless unattended, and may retry while the engine
 * runs.
 */
#include "wizard/Unattended.h"

#include <algorithm>
#include <iostream>
#include <ostream>
#include <set>
#include <sstream>

#include "TwkVersion.h"
#include "archive/TQRDirManager.h"
#include "archive/TQuarrier.h"
#include "net/TPXHTTP.h"
#include "platform/Interruption.h"
#include "platform/Shell.h"
#include "wizard/EarlierInstall.h"
#include "wizard/InstallFolder.h"
#include "wizard/SetupFiles.h"
#include "wizard/SetupSource.h"
#include "wizard/TSetupSteps.h"
#include "wizard/Uninstall.h"
#include "wizard/WizardConst.h"
#include "wizard/WizardFlow.h"

namespace {

// Options that take no value, compared as whole words; "--no-start" is also a switch but sits in
// neither set and is tested apart in IsSetupOption.
const std::set<std::string> kModeOptions = {"--help", "-h", "--version", "--unattended",
                                            "--uninstall"};
// Options that take a value, either as the next word or, for a "--" word, after '='.
const std::set<std::string> kValuedOptions = {"--dir",  "--matchmaker", "--game",
                                              "--mode", "--make-setup", "-o"};

bool IsSetupOption(const std::string& arg) {
    // When arg has no '=', find gives npos and substr keeps the whole word, so both "--dir" and
    // "--dir=C:\x" count as "--dir"; mode options must match whole, so "--help=x" does not count.
    return kModeOptions.count(arg) != 0 ||
           kValuedOptions.count(arg.substr(0, arg.find('='))) != 0 || arg == "--no-start";
}

// The option a word names: "/name" is "--name" and "/?" is "--help", as Windows programs take
// them. Any other word as it is.
std::string OptionWord(const std::string& arg) {
    if (arg == "/?") return "--help";
    // Only a word that becomes a listed option after "--" is rewritten: "/unattended" gives
    // "--unattended" and "/dir=X" gives "--dir=X"; other "/" words pass through unchanged.
    if (arg.size() > 1 && arg[0] == '/' && IsSetupOption("--" + arg.substr(1)))
        return "--" + arg.substr(1);
    return arg;
}

// Qt's own options, which the Linux wizard's window takes from the same line (the Win32 face
// lets them pass too, so that one line starts either); valued tells whether the next word is
// its value.
bool IsToolkitOption(const std::string& arg, bool& valued) {
    static const std::set<std::string> valuedOptions = {"-platform",        "-platformpluginpath",
                                                        "-platformtheme",   "-plugin",
                                                        "-qwindowgeometry", "-qwindowicon",
                                                        "-qwindowtitle",    "-style",
                                                        "-stylesheet",      "-display",
                                                        "-geometry",        "-session",
                                                        "-qmljsdebugger"};
    static const std::set<std::string> switches = {"-reverse", "-widgetcount", "-nograb", "-dograb",
                                                   "-sync"};
    const std::string name = arg.substr(0, arg.find('='));
    // A toolkit option only takes the next word when it has no '=' of its own: "-style fusion"
    // skips "fusion", while "-style=fusion" is one word.
    valued = valuedOptions.count(name) != 0 && name == arg;
    // Switches are compared whole, so "-sync=1" is not the toolkit's.
    return valuedOptions.count(name) != 0 || switches.count(arg) != 0;
}

// True when args are a command line of the set-up rather than a start of the wizard: a word
// that looks like an option ("-x", "--x", "/x") and is not the window toolkit's. An unknown
// one makes a usage error, never the wizard.
bool NamesASetupOption(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool valued = false;
        if (IsToolkitOption(arg, valued)) {
            // Skips the toolkit option's value so that a value such as "-x11" is not taken for a
            // set-up option.
            i += valued ? 1 : 0;
            continue;
        }
        // A lone "-" or "/" and any plain word do not count, so a line of only plain words or
        // toolkit options still starts the wizard.
        if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/')) return true;
    }
    return false;
}

// Reads a command line option by option; the first usage error is the one told.
class TCommandLineParser {
public:
    explicit TCommandLineParser(const std::vector<std::string>& args) : args_(args) {}

    TCommandLine Parse() {
        bool more = true;
        // Take returns false only when a valued option ends the line without its value; the loop
        // stops there, with that error recorded.
        while (more && next_ < args_.size())
            more = Take(args_[next_++]);
        // Help and version return before the checks below, but an error Take already recorded
        // stays in line_.Error, and RunCommandLine reports it first: "--help --bogus" is a usage
        // error.
        if (line_.Help || line_.Version) return line_;
        if (line_.MakeSetup) {
            if (line_.Output.empty()) Error("--make-setup needs -o FILE, the program to write");
            if (line_.Unattended || line_.Uninstall || !installOptions_.empty())
                Error("--make-setup takes only a program to stamp and -o FILE");
            if (!stray_.empty())
                Error("--make-setup stamps one program, not also \"" + stray_ + "\"");
            return line_;
        }
        // Outside --make-setup a plain word has no meaning, so it is reported as an unknown
        // option.
        if (!line_.StampProgram.empty()) Error("unknown option \"" + line_.StampProgram + "\"");
        if (!line_.Unattended && !line_.Uninstall)
            Error("the options need --unattended (install without the wizard) or --uninstall");
        if (line_.Uninstall && !installOptions_.empty())
            Error(*installOptions_.begin() + " is an option of the install, not of --uninstall");
        // The record and the uninstall entry must find the folder from anywhere.
        std::string error;
        // The folder is resolved for both install and uninstall, from the default when --dir was
        // not given, so that later steps see a usable absolute folder.
        line_.Dir = ResolveInstallFolder(dirGiven_ ? line_.Dir : DefaultInstallFolder(), error);
        if (!error.empty()) Error("--dir: " + error);
        // The engine reads its folders in the system's code page.
        if (line_.MatchMaker)
            if (const std::string problem = EngineFolderProblem("MatchMaker", *line_.MatchMaker);
                !problem.empty())
                Error("--matchmaker: " + problem);
        if (line_.Game)
            if (const std::string problem = EngineFolderProblem("game", *line_.Game);
                !problem.empty())
                Error("--game: " + problem);
        return line_;
    }

private:
    void Error(std::string text) {
        // Later errors are dropped so that the user sees the one the line first runs into.
        if (line_.Error.empty()) line_.Error = std::move(text);
    }

    // One argument, and the value after it for an option that takes one; false when the
    // line ends too early.
    bool Take(std::string arg) {
        // The toolkit's options are its own (the uninstall's questions show in its boxes).
        if (bool valued = false; IsToolkitOption(arg, valued)) {
            // A valued toolkit option at the end of the line has no value to skip; the guard keeps
            // next_ within args_.
            next_ += valued && next_ < args_.size() ? 1 : 0;
            return true;
        }
        // A plain word: the program --make-setup stamps.
        if (arg.empty() || (arg[0] != '-' && arg[0] != '/') || arg == "-") {
            // The first plain word is the program to stamp, the second is kept as stray_ for the
            // --make-setup error, and any later ones are ignored.
            if (line_.StampProgram.empty() && stray_.empty())
                line_.StampProgram = arg;
            else if (stray_.empty())
                stray_ = arg;
            return true;
        }
        arg = OptionWord(arg);
        std::optional<std::string> value;
        // Splitting on '=' happens only for "--" words, after OptionWord has rewritten "/" words;
        // "-o=FILE" is not split and ends as an unknown option.
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        if (kValuedOptions.count(arg) != 0) {
            // "--dir" as the last word, with no "=value", gives "--dir needs a value" and stops
            // the parse.
            if (!value && next_ >= args_.size()) {
                Error(arg + " needs a value");
                return false;
            }
            // The next word is taken as the value whatever it looks like: in "--dir --game" the
            // folder is "--game".
            TakeValue(arg, value ? *value : args_[next_++]);
        } else if (value) {
            Error(arg + " takes no value");
        } else {
            TakeSwitch(arg);
        }
        return true;
    }

    void TakeValue(const std::string& option, const std::string& value) {
        if (option == "--make-setup" || option == "-o") {
            (option == "-o" ? line_.Output : line_.MakeSetup.emplace()) = value;
            return;
        }
        if (option == "--dir") {
            // "--dir" is not recorded in installOptions_, so "--uninstall --dir DIR" is accepted.
            line_.Dir = value;
            dirGiven_ = true;
            return;
        }
        if (option == "--matchmaker") {
            line_.MatchMaker = value;
        } else if (option == "--game") {
            line_.Game = value;
        } else if (value == "broadband" || value == "dialup") {
            line_.Broadband = value == "broadband";
        } else {
            Error("--mode takes broadband or dialup, not \"" + value + "\"");
            return;
        }
        // Only "--matchmaker", "--game" and an accepted "--mode" reach this line; these mark the
        // line as an install and are refused with --uninstall or --make-setup.
        installOptions_.insert(option);
    }

    void TakeSwitch(const std::string& option) {
        if (option == "--help" || option == "-h") {
            line_.Help = true;
        } else if (option == "--version") {
            line_.Version = true;
        } else if (option == "--unattended") {
            line_.Unattended = true;
        } else if (option == "--uninstall") {
            line_.Uninstall = true;
        } else if (option == "--no-start") {
            line_.NoStart = true;
            // "--no-start" also belongs to the install only.
            installOptions_.insert(option);
        } else {
            Error("unknown option \"" + option + "\"");
        }
    }

    TCommandLine line_;
    // A reference to the caller's vector: the parser must not outlive it, which ParseCommandLine
    // ensures by using a temporary parser.
    const std::vector<std::string>& args_;
    size_t next_ = 0;
    bool dirGiven_ = false;
    std::set<std::string> installOptions_;
    std::string stray_;
};

} // namespace

std::optional<TCommandLine> ParseCommandLine(const std::vector<std::string>& args) {
    // An empty result tells the caller to start the wizard; otherwise the line is parsed, possibly
    // with an error inside it.
    if (!NamesASetupOption(args)) return std::nullopt;
    return TCommandLineParser(args).Parse();
}

std::string UsageText() {
    // Built at each call, as the default folder and the log's file name come from the running
    // system.
    return "usage: tarnwick-setup                      the set-up wizard\n"
           "       tarnwick-setup --unattended [OPTIONS]\n"
           "       tarnwick-setup --uninstall [--unattended] [--dir DIR]\n"
           "       tarnwick-setup --make-setup CONF [PROGRAM] -o FILE\n"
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
           "--make-setup CONF  write FILE: a copy of PROGRAM (default: this program) that\n"
           "                   carries the settings of CONF and the ca_file it names, so\n"
           "                   that players need no setup.conf (one beside the program,\n"
           "                   or TARNWICK_SETUP_CONF, still comes first)\n"
           "--version          the set-up's version\n"
           "--help             this text\n"
           "\n"
           "Every option may also be written /option (/unattended, /dir DIR); /? is --help.\n"
           "\n"
           "Exit status: 0 installed (or uninstalled), 1 a step failed (its message is on\n"
           "standard error), 2 a usage error, 128 + the signal's number after SIGINT or\n"
           "SIGTERM (130, 143). A run that does not finish leaves nothing of its own behind.\n"
           "The log of every run is appended to\n" +
           TSetupLog::DefaultFileName() + ".\n";
}

namespace {

// A download's percentage on standard output, in steps of a tenth.
class TDownloadProgress {
public:
    TDownloadProgress(TPXHTTP& http, std::ostream& out) : http_(http), out_(out) {
        // Takes over the client's OnPacketRecvd for the object's lifetime, and the destructor
        // clears it; the object must be destroyed before http, which RunUnattendedInstall ensures
        // by declaring it later.
        http_.OnPacketRecvd = [this](VOzararivu*) { Show(); };
    }
    ~TDownloadProgress() { http_.OnPacketRecvd = nullptr; }

    // The next transfer is of the file name.
    void Start(std::string name) {
        name_ = std::move(name);
        // -1 lets the first packet of a new file show 0%.
        shown_ = -1;
    }

private:
    static constexpr int64_t kStep = 10;

    void Show() {
        // An unknown or empty total size shows nothing, which also keeps the division below from
        // dividing by zero.
        if (http_.BytesTotal <= 0) return;
        // 4,500,000 of 10,000,000 bytes gives 45, rounded down to step 40; a total exceeded by the
        // received bytes is capped at 100.
        const int64_t percent = std::min<int64_t>(http_.BytesRecvd * 100 / http_.BytesTotal, 100);
        const int step = static_cast<int>(percent / kStep * kStep);
        // Each step is printed once, and only upward, however many packets arrive within it.
        if (step <= shown_) return;
        shown_ = step;
        out_ << "      " << name_ << ": " << step << "%" << std::endl;
    }

    TPXHTTP& http_;
    std::ostream& out_;
    std::string name_;
    int shown_ = -1;
};

// An interruption from outside came between two steps.
struct EInterrupted {};

// The four steps into folder, each announced on out, step naming the one under way; raises
// the failure of a step, or EInterrupted between two steps once watch saw an interruption.
void RunInstallSteps(const TCommandLine& line, TSetupSteps& steps, TDownloadProgress& progress,
                     std::ostream& out, const TInterruptWatch& watch, std::string& step) {
    const auto begin = [&](const char* name) {
        // The interruption is checked before each step begins, so a signal during a step surfaces
        // either here or as the failure the cancelled transfer raises.
        if (watch.Interrupted()) throw EInterrupted{};
        // The name is kept in the caller's string so that the interruption and failure messages
        // name the step under way.
        step = name;
    };
    const std::string& folder = line.Dir;
    // Folders an earlier install wrote are the defaults; options given on the line override them
    // one by one.
    TEngineFolders engineFolders = EarlierEngineFolders(folder);
    if (line.MatchMaker) engineFolders.MatchMaker = *line.MatchMaker;
    if (line.Game) engineFolders.Game = *line.Game;

    begin("step 1, fetching and unpacking files.twk");
    out << "[1/4] Fetching files.twk and unpacking it" << std::endl;
    progress.Start("files.twk");
    steps.FetchAndUnpack(folder);
    begin("step 2, downloading the engine");
    out << "[2/4] Fetching downloader.exe" << std::endl;
    progress.Start(WizardText::EngineFileName);
    steps.DownloadEngine(folder);
    begin("step 3, writing settings2.dat");
    out << "[3/4] Writing " << WizardText::SettingsFileName << std::endl;
    steps.WriteSettings(folder, engineFolders.MatchMaker, engineFolders.Game);
    begin("step 4, making the shortcut");
    out << "[4/4] Making the shortcut" << std::endl;
    const std::string shortcut = steps.MakeShortcut(folder, line.Broadband);
    // A shortcut that could not be made is told but does not stop the install.
    out << "      " << (shortcut.empty() ? "the shortcut could not be made" : shortcut)
        << std::endl;
    // The uninstall entry's result is not checked; it is made before the record so that the record
    // can include it.
    steps.MakeUninstallEntry(folder, line.Broadband);
    begin("step 4, writing the install record");
    // The record comes last so that it lists everything the steps before it made.
    steps.WriteRecord(folder);
}

// The run cut short from outside: what it made goes, and the log and err say so. The exit
// status of a process the interruption ended.
int Interrupted(const TInterruptWatch& watch, const std::string& step, TSetupSteps& steps,
                const std::string& folder, std::ostream& err, const TSetupLog& log) {
    log.Write("Setup interrupted by " + watch.What() + " during " + step);
    // Abandon runs between the two log lines, so the log shows the interruption, then what was
    // removed, then the end.
    steps.Abandon(folder);
    log.Write("Setup ended by " + watch.What() + " (exit status " +
              std::to_string(watch.ExitStatus()) + ")");
    err << "tarnwick-setup: interrupted by " << watch.What() << " during " << step
        << ". Nothing of this run is left: its unfinished download and the files it made are "
           "removed.\n"
        << WizardText::LogHint << log.FileName() << std::endl;
    // The watch's status, such as 130 after SIGINT or 143 after SIGTERM.
    return watch.ExitStatus();
}

// A failed step on err and in the log, with what this run made taken away; exFailed.
int StepFailed(const std::string& message, const std::string& detail, std::ostream& err,
               const TSetupLog& log, TSetupSteps& steps, const std::string& folder) {
    // Detail goes only to the log; the user sees the message alone.
    log.Write("Step failed: " + message + (detail.empty() ? "" : " [" + detail + "]"));
    steps.Abandon(folder);
    log.Write("Setup ended after a failed step (exit status 1)");
    err << "tarnwick-setup: " << message << "\n"
        << WizardText::LogHint << log.FileName() << std::endl;
    return exFailed;
}

} // namespace

int RunUnattendedInstall(const TCommandLine& line, const TSetupSettings& settings,
                         std::ostream& out, std::ostream& err, const TSetupLog& log) {
    TPXHTTP http;
    TQuarrier archive;
    ConfigureSetupComponents(http, archive, settings);
    TSetupSteps steps(settings, http, archive, log);
    // Declared after http and steps, so it is destroyed first and clears the callback while the
    // client still exists.
    TDownloadProgress progress(http, out);

    log.Write("Setup started unattended, installing into " + line.Dir);
    out << "Installing Tarnwick Downloader XP into " << line.Dir << std::endl;
    std::string step;
    // SIGINT and SIGTERM stop the transfer under way; the clean-up follows here.
    const TInterruptWatch watch([&steps] { steps.CancelTransfer(); });
    try {
        RunInstallSteps(line, steps, progress, out, watch, step);
    } catch (const EInterrupted&) {
        return Interrupted(watch, step, steps, line.Dir, err, log);
    } catch (const ESetupStepFailed& failure) {
        // A transfer cancelled by the signal raises a step failure, which is still reported as the
        // interruption.
        if (watch.Interrupted()) return Interrupted(watch, step, steps, line.Dir, err, log);
        return StepFailed(failure.Message, failure.Detail, err, log, steps, line.Dir);
    } catch (const std::exception& error) {
        if (watch.Interrupted()) return Interrupted(watch, step, steps, line.Dir, err, log);
        return StepFailed(error.what(), {}, err, log, steps, line.Dir);
    }
    // A failed engine start is told but the install still ends with status 0.
    if (!line.NoStart) {
        out << "Starting the engine" << std::endl;
        if (!steps.StartEngine(line.Dir))
            out << "      the engine could not be started" << std::endl;
    }
    log.Write("Setup finished (exit status 0)");
    out << "Installed. The log of the run: " << log.FileName() << std::endl;
    return exInstalled;
}

namespace {

// The question before an uninstall of folder: what stays is named.
std::string UninstallQuestion(const std::string& folder) {
    // The plan is made only to name what would stay; nothing is removed here.
    const TUninstallResult plan = PlanUninstall(folder);
    std::string question = "Remove Tarnwick Downloader XP from " + folder + "?";
    if (!plan.Kept.empty()) {
        question += "\n\nThese stay, as they were changed or added since the install:";
        for (const std::string& kept : plan.Kept)
            question += "\n" + kept;
    }
    return question;
}

// What an uninstall did, in words.
std::string UninstallReport(const TUninstallResult& result, const std::string& folder,
                            const TSetupLog& log) {
    std::ostringstream text;
    // Files, folders and shortcuts are counted together.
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
        // The log hint is added only when something could not be removed.
        text << "\n" << WizardText::LogHint << log.FileName();
    }
    return text.str();
}

} // namespace

int RunUninstall(const TCommandLine& line, std::ostream& out, std::ostream& err,
                 const TSetupLog& log,
                 const std::function<bool(const std::string& question)>& confirm,
                 const std::function<void(const std::string& text, bool ok)>& report) {
    const std::string& folder = line.Dir;
    // With a report callback the text goes to it; without one, ok chooses standard output or
    // standard error.
    const auto tell = [&](const std::string& text, bool ok) {
        if (report)
            report(text, ok);
        else
            (ok ? out : err) << text << std::endl;
    };
    // Questions are asked only when someone can answer: not with --unattended, and not when no
    // confirm is given.
    const bool asking = !line.Unattended && confirm;
    try {
        if (asking && !confirm(UninstallQuestion(folder))) {
            log.Write("Uninstall from " + folder + " cancelled");
            tell("Nothing was removed.", false);
            // A refused question ends with status 1 and nothing removed.
            return exFailed;
        }
        // The loop repeats only after EEngineRunning and a yes to the question; every other path
        // returns.
        for (;;) {
            try {
                const TUninstallResult result = Uninstall(folder, log);
                tell(UninstallReport(result, folder, log), result.Failed.empty());
                // Files kept because they changed do not make the run fail; only removals that
                // failed do.
                return result.Failed.empty() ? exInstalled : exFailed;
            } catch (const EEngineRunning& running) {
                // Asked again only where someone can close the engine and answer.
                if (!asking ||
                    !confirm(running.Message + "\n\n" + WizardText::TryAgainOnceClosed)) {
                    log.Write("Uninstall from " + folder + " given up: the engine runs");
                    tell("tarnwick-setup: " + running.Message + " Nothing was removed.", false);
                    return exFailed;
                }
                log.Write("Trying the uninstall again");
            }
        }
    } catch (const std::exception& error) {
        log.Write(std::string("Uninstall failed: ") + error.what());
        tell(std::string("tarnwick-setup: ") + error.what(), false);
        return exFailed;
    }
}

namespace {

int RunMakeSetup(const TCommandLine& line) {
    const std::string program =
        line.StampProgram.empty() ? RunningProgramFile() : line.StampProgram;
    try {
        MakeSetupProgram(*line.MakeSetup, program, line.Output);
    } catch (const Exception& error) {
        std::cerr << "tarnwick-setup: " << error.Message << "\n";
        return exFailed;
    }
    std::cout << "Wrote " << line.Output << ": " << program << " with the settings of "
              << *line.MakeSetup << "\n";
    return 0;
}

} // namespace

int RunCommandLine(const TCommandLine& line,
                   const std::function<bool(const std::string& question)>& confirm,
                   const std::function<void(const std::string& text, bool ok)>& report) {
    // A usage error wins over every other request on the line, help included.
    if (!line.Error.empty()) {
        std::cerr << "tarnwick-setup: " << line.Error
                  << "\n(tarnwick-setup --help lists the options)\n";
        return exUsage;
    }
    if (line.Help) {
        std::cout << UsageText();
        return 0;
    }
    if (line.Version) {
        std::cout << "tarnwick-setup " << kTwkVersion << "\n";
        return 0;
    }
    if (line.MakeSetup) return RunMakeSetup(line);
    // Help, version and --make-setup return before a log is made, so they write none.
    const TSetupLog log;
    if (line.Uninstall) {
        // An unattended uninstall passes no confirm or report, so it never asks and prints to the
        // standard streams.
        if (line.Unattended) return RunUninstall(line, std::cout, std::cerr, log);
        return RunUninstall(line, std::cout, std::cerr, log, confirm, report);
    }
    TSettingsSource source;
    try {
        source = LoadSetupSettings();
    } catch (const Exception& error) {
        std::cerr << "tarnwick-setup: " << error.Message << "\n";
        // A failed settings load is logged with the set-up's version and exits with status 1
        // before anything is fetched.
        log.Write("Setup " + std::string(kTwkVersion) + ": " + error.Message);
        return exFailed;
    }
    // The line that tells where the settings came from opens the install's log.
    log.Write(source.LogLine);
    return RunUnattendedInstall(line, source.Settings, std::cout, std::cerr, log);
}
