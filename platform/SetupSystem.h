#pragma once
// What the set-up asks of the system beyond files and shortcuts: its entry in Windows' list of
// installed programs (an Uninstall key in the registry), whether a program file is held open,
// and the code page the engine reads its settings in. Linux has no such list, deletes a file
// that is in use, and reads UTF-8: there these answer accordingly and change nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/SystemTraits.h"

// The values of an entry in the list of installed programs ("Apps & features").
struct TUninstallRegistration {
    std::string DisplayName;
    std::string DisplayVersion;
    std::string Publisher;
    std::string InstallLocation;
    std::string UninstallString;
    std::string QuietUninstallString;
    std::string DisplayIcon;
    uint32_t EstimatedSizeKB = 0;
};

// Where the entry key lives, for messages and the log:
// HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\<key>.
std::string UninstallRegistrationPath(const std::string& key);
// Writes the entry key (made or replaced) with its values, NoModify = 1 and NoRepair = 1;
// false with errno set when it cannot be written. Elsewhere nothing is written: true.
bool WriteUninstallRegistration(const std::string& key, const TUninstallRegistration& entry);
// A string value of the entry key; empty when the key or the value is missing (always
// elsewhere).
std::string UninstallRegistrationValue(const std::string& key, const std::string& name);
// Removes the entry key; true when it is gone, also when it never was.
bool RemoveUninstallRegistration(const std::string& key);

// True when a process holds path open so that it cannot be changed or deleted now: on Windows
// a running program's file (or one opened without sharing). False elsewhere, where a file in
// use can be deleted, and for a missing file.
bool FileHeldOpen(const std::string& path);

// The name of the code page the engine reads settings2.dat in: "Windows-1252" for Windows'
// Western ANSI code page, "UTF-8" on Linux.
std::string SystemCodePageName();
// The first character of utf8 (as UTF-8) that the system's code page cannot hold; empty when
// it holds them all. A byte that starts no well-formed character is shown as "\xNN".
std::string FirstCharacterOutsideSystemCodePage(std::string_view utf8);
