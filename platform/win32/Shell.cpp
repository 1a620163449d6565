// The shell on Windows: known folders, .lnk shortcuts, ShellExecute and ExitProcess. The
// Desktop Entry helpers of the header belong to the Linux desktop and have no meaning here.
#include "platform/Shell.h"

#include <cstdio>
#include <cstdlib>

#include "platform/FileSystem.h"
#include "platform/win32/WinApi.h"
#include "platform/win32/WinShell.h"

namespace {

constexpr int kRoamingAppData = 0x1A;
constexpr int kLocalAppData = 0x1C;

std::string Environment(const wchar_t* name) {
    const wchar_t* value = ::_wgetenv(name);
    // An unset variable gives an empty string.
    return value != nullptr ? win32::Narrow(value) : std::string();
}

// One argument as the C runtime's command-line parser reads it back.
std::string QuotedArgument(const std::string& arg) {
    // Left bare only when it is non-empty and has no space, tab or quote; an empty argument
    // becomes "" so it still counts as one.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled plus one to escape it, and elsewhere they are
        // kept as they are: a\"b becomes "a\\\"b".
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + '"';
}

std::string WithoutTrailingDelimiter(std::string path) {
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    return path;
}

} // namespace

std::string HomeFolder() {
    return Environment(L"USERPROFILE");
}

std::string XdgConfigHome() {
    return win32::FolderPath(kRoamingAppData);
}

std::string XdgDataHome() {
    return win32::FolderPath(kLocalAppData);
}

std::string XdgStateHome() {
    return win32::FolderPath(kLocalAppData);
}

std::string XdgCacheHome() {
    // The temp folder, minus its trailing delimiter.
    return WithoutTrailingDelimiter(SystemTempDir());
}

std::string XdgDesktopFolder() {
    return win32::FolderPath(CSIDL_DESKTOPDIRECTORY);
}

// Windows keeps its special folders: they are there whether asked to be made or not.
std::string GetSpecialFolderPath(int csidl, bool) {
    // Only these three folders are given; any other csidl yields an empty string.
    if (csidl != CSIDL_PROGRAMS && csidl != CSIDL_STARTUP && csidl != CSIDL_DESKTOPDIRECTORY)
        return {};
    return win32::FolderPath(csidl);
}

std::string RunningProgramFile() {
    return win32::ModuleFile();
}

std::string ShellLinkWorkingDir(const std::string& fileName) {
    win32::TShellLinkFields link;
    return win32::ReadShellLink(fileName, link) ? link.WorkingDir : std::string();
}

std::string ShellLinkTarget(const std::string& fileName) {
    win32::TShellLinkFields link;
    return win32::ReadShellLink(fileName, link) ? link.Target : std::string();
}

bool ShellLinkStarts(const std::string& fileName, const std::string& program) {
    win32::TShellLinkFields link;
    // True only for a shortcut with no arguments whose target is the same path as program.
    return win32::ReadShellLink(fileName, link) && link.Arguments.empty() &&
           win32::SamePath(link.Target, program);
}

bool CreateShellLink(const std::string& fileName, const std::string& displayName,
                     const std::string& target, const std::string& workingDir,
                     const std::vector<std::string>& arguments) {
    std::string commandLine;
    // Each argument is quoted as needed and joined with single spaces.
    for (const std::string& arg : arguments)
        commandLine += (commandLine.empty() ? "" : " ") + QuotedArgument(arg);
    return win32::WriteShellLink(fileName, displayName, target, workingDir, commandLine);
}

bool ShellExecuteOpen(const std::string& fileName, const std::string& workingDir) {
    return win32::ShellOpen(fileName, workingDir);
}
