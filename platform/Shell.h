#pragma once
// The shell services of the set-up program on a Linux desktop: the user's special folders,
// shortcuts as Desktop Entry files, starting a program detached, and ending the process.
#include <functional>
#include <string>
#include <vector>

#include "platform/SystemTraits.h"

// The special folders a shortcut can go to.
enum : int {
    CSIDL_PROGRAMS = 2,          // the applications menu: $XDG_DATA_HOME/applications
    CSIDL_STARTUP = 7,           // programs started at log-in: $XDG_CONFIG_HOME/autostart
    CSIDL_DESKTOPDIRECTORY = 16, // the XDG desktop folder of user-dirs.dirs
};

// The user's home folder: $HOME, else the password database's entry.
std::string HomeFolder();
// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::string XdgConfigHome();
// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::string XdgDataHome();
// $XDG_STATE_HOME when absolute, else ~/.local/state.
std::string XdgStateHome();
// $XDG_CACHE_HOME when absolute, else ~/.cache.
std::string XdgCacheHome();
// XDG_DESKTOP_DIR from user-dirs.dirs in the config folder, else ~/Desktop.
std::string XdgDesktopFolder();

// The path of a special folder, created when missing (unless create is false); empty for an
// unknown id or when the folder cannot be created.
std::string GetSpecialFolderPath(int csidl, bool create = true);

// The file of the running program; empty when the system cannot tell.
std::string RunningProgramFile();

// The file name of a shortcut called displayName.
inline std::string ShellLinkFileName(const std::string& displayName) {
    return displayName + (kShellLinksAreLnkFiles ? ".lnk" : ".desktop");
}
// The folder the shortcut fileName starts its program in (the Desktop Entry's Path, the shell
// link's working directory); empty when it cannot be read.
std::string ShellLinkWorkingDir(const std::string& fileName);
// The program the shortcut fileName starts (the Desktop Entry's first Exec argument, the shell
// link's target); empty when it cannot be read.
std::string ShellLinkTarget(const std::string& fileName);
// True when the shortcut fileName starts exactly program, without arguments.
bool ShellLinkStarts(const std::string& fileName, const std::string& program);

// The Exec= value that runs exactly this program with no arguments: quoted and escaped by
// the Desktop Entry rules.
std::string DesktopEntryExec(const std::string& program);
// A Desktop Entry string value with its backslashes and control characters escaped.
std::string DesktopEntryString(const std::string& value);
// The value of key in the [Desktop Entry] group of the file fileName, its escapes undone;
// empty when the file cannot be read or has no such key.
std::string DesktopEntryValue(const std::string& fileName, const std::string& key);

// Writes the Desktop Entry file fileName (replacing one that exists, mode 0755) that starts
// target with arguments in workingDir. The entry is named displayName.
bool CreateShellLink(const std::string& fileName, const std::string& displayName,
                     const std::string& target, const std::string& workingDir,
                     const std::vector<std::string>& arguments = {});

// Starts the program fileName with no arguments, detached from this process, in workingDir.
// Returns once the program has been started (or failed to start); never waits for it.
bool ShellExecuteOpen(const std::string& fileName, const std::string& workingDir);

// Ends the process at once with exitCode. When a hook is installed (tests), the hook runs
// instead and EndProcess returns; callers therefore return right after calling it.
void EndProcess(int exitCode);
// How often EndProcess has been called. Under a hook the process goes on: a step that fails
// because its transfer was ended on the way out sees the count change and stays quiet.
unsigned ProcessEndRequests();
using TProcessEndHook = std::function<void(int exitCode)>;
// Installs a hook (empty to remove it); returns the previous one.
TProcessEndHook SetProcessEndHook(TProcessEndHook hook);
