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

// ShellExecuteW "open" with no arguments in workingDir; never waits.
bool ShellOpen(const std::string& fileName, const std::string& workingDir);

} // namespace win32
