#pragma once
// install.record: what a set-up run made in and around the install folder, so that an update
// or an uninstall takes away exactly that, and nothing of the user's. Paths inside the install
// folder are relative to it and are only ever reached without following a symbolic link.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TRecordedFile {
    std::string Path; // relative to the install folder
    int64_t Size = 0;
    std::string Sha256;
    bool operator==(const TRecordedFile&) const = default;
};

struct TInstallRecord {
    static constexpr char FileName[] = "install.record";

    // The trusted comment of the archive's signature.
    std::string Version;
    // The version of the set-up that wrote the record.
    std::string SetupVersion;
    std::vector<TRecordedFile> Files;
    // Folders inside the install folder that set-up created, relative to it.
    std::vector<std::string> Folders;
    // The install folder and the folders above it that set-up created, absolute.
    std::vector<std::string> MadeFolders;
    // Shortcuts and menu entries that set-up made, absolute.
    std::vector<std::string> Shortcuts;
    // What the engine writes into the install folder while it runs (relative; a folder with
    // everything in it): never the user's, so an uninstall takes it too.
    std::vector<std::string> RunTimeFiles;
    // The install's entries in Windows' list of installed programs: keys below
    // HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall. None on other systems.
    std::vector<std::string> RegistryKeys;

    // The file's text: one line per item, fields separated by tabs, with tabs, line ends and
    // backslashes in paths escaped.
    std::string Text() const;
    // Nothing when text is not a record.
    static std::optional<TInstallRecord> Parse(const std::string& text);

    bool operator==(const TInstallRecord&) const = default;
};

// What a file inside the install folder is now.
struct TFileState {
    bool Exists = false;  // there is something of that name, of any kind
    bool Regular = false; // a plain file, reached without a symbolic link on the way
    int64_t Size = 0;
    std::string Sha256;
};

// Opens folder/relative for reading without following a symbolic link in any part of
// relative; relative ('/' between its parts) may not hold "." or ".." parts. A descriptor, or
// -1 with errno set (ELOOP for a link).
int OpenInside(const std::string& folder, const std::string& relative);
TFileState FileStateInside(const std::string& folder, const std::string& relative);
// True when the file is there as recorded.
bool Unchanged(const std::string& folder, const TRecordedFile& file);
// Removes folder/relative (a file, or an empty folder when isFolder) without following a
// symbolic link; 0, or the errno of the failure (ENOENT when it was not there).
int RemoveInside(const std::string& folder, const std::string& relative, bool isFolder);

// The record in folder: nothing when there is none; raises Exception when it cannot be read
// or is not a record.
std::optional<TInstallRecord> LoadInstallRecord(const std::string& folder);
