#pragma once
// The Win32 shell calls behind platform/Shell.h, apart from it: <shlobj.h> defines the CSIDL
// names that Shell.h declares as its own.
#include <string>

namespace win32 {

// SHGetFolderPathW with the folder created when missing; empty on failure.
std::string FolderPath(int csidl);

// A shell link (.lnk) through IShellLinkW and IPersistFile, replacing one that exists.
bool WriteShellLink(const std::string& fileName, const std::string& description,
                    const std::string& target, const std::string& workingDir,
                    const std::string& arguments);

struct TShellLinkFields {
    std::string Target;
    std::string WorkingDir;
    std::string Arguments;
};
// Loads a shell link without resolving it; false when fileName is none.
bool ReadShellLink(const std::string& fileName, TShellLinkFields& link);
// True when both name the same path: case and '/' against '\' do not count.
bool SamePath(const std::string& a, const std::string& b);
// GetModuleFileNameW of the program; empty on failure.
std::string ModuleFile();

// ShellExecuteW "open" with no arguments in workingDir; never waits.
bool ShellOpen(const std::string& fileName, const std::string& workingDir);

} // namespace win32
