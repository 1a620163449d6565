#pragma once
// The set-up without a person at the screen: the wizard's steps, in order, driven by options,
// reporting on standard output; and the uninstall. No window, no display needed (except for
// the uninstall's confirmation when it is not unattended).
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/Settings.h"
#include "wizard/SetupLog.h"

struct TCommandLine {
    bool Help = false;
    bool Version = false;
    // --make-setup CONF [PROGRAM] -o FILE: stamps PROGRAM (empty: the running one).
    std::optional<std::string> MakeSetup;
    std::string StampProgram, Output;
    bool Unattended = false;
    bool Uninstall = false;
    bool NoStart = false;
    std::string Dir; // the install folder
    std::optional<std::string> MatchMaker, Game;
    bool Broadband = true;
    // A usage error, in words; empty when the line is good.
    std::string Error;
};

// Exit statuses of a command-line run.
enum : int { exInstalled = 0, exFailed = 1, exUsage = 2 };

// Nothing when args (without the program name) hold none of the set-up's own options: the
// wizard starts. Otherwise the parsed line, with Error set for a usage error.
std::optional<TCommandLine> ParseCommandLine(const std::vector<std::string>& args);

// The text of --help.
std::string UsageText();

// Runs the four steps of the wizard with the line's options; exInstalled or exFailed.
int RunUnattendedInstall(const TCommandLine& line, const TSetupSettings& settings,
                         std::ostream& out, std::ostream& err, const TSetupLog& log);

// Removes the install in line.Dir after confirm (given the text of what will happen) says
// yes; reports on out, or through report when one is given. exInstalled when everything of
// the record is gone or kept on purpose, exFailed otherwise.
int RunUninstall(const TCommandLine& line, std::ostream& out, std::ostream& err,
                 const TSetupLog& log,
                 const std::function<bool(const std::string& question)>& confirm = {},
                 const std::function<void(const std::string& text, bool ok)>& report = {});

// Runs a parsed command line on either face: a usage error, --help, the uninstall (asking and
// telling through confirm and report unless unattended) or the unattended install. Exit status.
int RunCommandLine(const TCommandLine& line,
                   const std::function<bool(const std::string& question)>& confirm,
                   const std::function<void(const std::string& text, bool ok)>& report);
