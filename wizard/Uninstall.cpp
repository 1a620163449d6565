#include "wizard/Uninstall.h"

#include <algorithm>
#include <cerrno>
#include <set>

#include "platform/Exception.h"
#include "platform/FileOps.h"
#include "platform/FileStatus.h"
#include "platform/SetupSystem.h"
#include "platform/Shell.h"
#include "wizard/SetupFiles.h"
#include "wizard/WizardConst.h"

namespace {

TInstallRecord RecordOf(const std::string& folder) {
    std::optional<TInstallRecord> record = LoadInstallRecord(folder);
    if (!record) {
        throw Exception("There is no install of Tarnwick Downloader XP in " + folder +
                        ": it holds no " + TInstallRecord::FileName + ".");
    }
    return *record;
}

// Adds what lies below folder/relative and is not a folder (links included, never followed)
// to found, as paths relative to folder with '/' between their parts.
void CollectFiles(const std::string& folder, const std::string& relative,
                  std::vector<std::string>& found) {
    std::vector<std::string> names;
    if (!ListFolder(relative.empty() ? folder : JoinPath(folder, relative), names)) return;
    for (const std::string& name : names) {
        std::string path = relative;
        if (!path.empty()) path += '/';
        path += name;
        TFileStatus status;
        if (GetFileStatus(JoinPath(folder, path), status, false) && status.IsFolder())
            CollectFiles(folder, path, found);
        else
            found.push_back(path);
    }
}

// True when relative is one of the engine's run-time files or lies in one of its folders.
bool IsRunTimeFile(const TInstallRecord& record, const std::string& relative) {
    return std::any_of(record.RunTimeFiles.begin(), record.RunTimeFiles.end(),
                       [&](const std::string& name) {
                           return relative == name || relative.rfind(name + '/', 0) == 0;
                       });
}

// Files below folder that the record does not know, found without following links.
std::vector<std::string> AddedFiles(const std::string& folder, const TInstallRecord& record) {
    std::set<std::string> known = {TInstallRecord::FileName};
    for (const TRecordedFile& file : record.Files)
        known.insert(file.Path);
    std::vector<std::string> files;
    CollectFiles(folder, {}, files);
    std::vector<std::string> added;
    for (const std::string& file : files)
        if (known.count(file) == 0 && !IsRunTimeFile(record, file)) added.push_back(file);
    std::sort(added.begin(), added.end());
    return added;
}

// The startup entry that starts this install's engine, made by any run.
std::string AutostartEntryOf(const std::string& folder) {
    const std::string entry = JoinPath(GetSpecialFolderPath(CSIDL_STARTUP, false),
                                       ShellLinkFileName(WizardText::ShortcutName));
    return ShellLinkStarts(entry, JoinPath(folder, WizardText::EngineFileName)) ? entry
                                                                                : std::string();
}

// True when the shortcut starts something in folder or starts in it: one of this install's.
bool PointsInto(const std::string& shortcut, const std::string& folder) {
    const std::string inside = JoinPath(folder, "");
    return ShellLinkWorkingDir(shortcut) == inside ||
           ShellLinkTarget(shortcut).rfind(inside, 0) == 0;
}

// One uninstall of folder by its record; without a log, a dry run that only says what it
// would do.
class TUninstallRun {
public:
    TUninstallRun(const std::string& folder, const TSetupLog* log)
        : folder_(folder), log_(log), record_(RecordOf(folder)) {}

    TUninstallResult Run() {
        // Windows refuses to delete a running program's file only once the files around it
        // are gone: the whole uninstall waits for the engine to end instead.
        if (!DryRun() && FileHeldOpen(JoinPath(folder_, WizardText::EngineFileName))) {
            Note("Uninstall from " + folder_ + " refused: " + WizardText::EngineRunning);
            throw EEngineRunning(WizardText::EngineRunning);
        }
        Note("Uninstall from " + folder_ + " (version \"" + record_.Version + "\")");
        // The shortcuts first: once they are gone nothing starts the engine any more.
        RemoveShortcuts();
        RemoveRegistrations();
        RemoveFiles();
        for (const std::string& file : record_.RunTimeFiles)
            RemoveRunTimeFile(file);
        if (DryRun()) return result_;
        if (result_.Failed.empty()) RemoveRecord();
        RemoveFolders();
        RemoveMadeFolders();
        Note(result_.Failed.empty() ? "Uninstall complete" : "Uninstall incomplete");
        return result_;
    }

private:
    bool DryRun() const { return log_ == nullptr; }

    void Note(const std::string& text) const {
        if (log_ != nullptr) log_->Write(text);
    }
    void Removed(const std::string& path) {
        result_.Removed.push_back(path);
        Note("Removed " + path);
    }
    void Kept(const std::string& path, const std::string& why) {
        result_.Kept.push_back(path + ": " + why);
        Note("Kept " + path + ": " + why);
    }
    void Failed(const std::string& path, int error) {
        result_.Failed.push_back(path + ": " + CauseText(error));
        Note("Cannot remove " + path + ": " + CauseText(error));
    }

    void RemoveShortcuts() {
        std::vector<std::string> shortcuts = record_.Shortcuts;
        if (const std::string autostart = AutostartEntryOf(folder_);
            !autostart.empty() &&
            std::find(shortcuts.begin(), shortcuts.end(), autostart) == shortcuts.end())
            shortcuts.push_back(autostart);
        for (const std::string& shortcut : shortcuts) {
            if (!PathExists(shortcut)) continue;
            // A later install elsewhere made one of the same name: it is that install's now.
            if (!PointsInto(shortcut, folder_)) {
                Kept(shortcut, "it belongs to the install in " + ShellLinkWorkingDir(shortcut));
                continue;
            }
            if (!DryRun() && !DeleteFile(shortcut))
                Failed(shortcut, errno);
            else
                Removed(shortcut);
        }
    }

    // The install's entries in the list of installed programs, while they still list it.
    void RemoveRegistrations() {
        for (const std::string& key : record_.RegistryKeys) {
            const std::string path = UninstallRegistrationPath(key);
            const std::string location = UninstallRegistrationValue(key, "InstallLocation");
            if (location.empty()) continue;
            if (!SameFolder(location, folder_)) {
                Kept(path, "it belongs to the install in " + location);
                continue;
            }
            if (!DryRun() && !RemoveUninstallRegistration(key))
                Failed(path, errno);
            else
                Removed(path);
        }
    }

    void RemoveFiles() {
        for (const std::string& file : AddedFiles(folder_, record_))
            Kept(JoinPath(folder_, file), "added since the install");
        for (const TRecordedFile& file : record_.Files) {
            const std::string path = JoinPath(folder_, file.Path);
            if (!Unchanged(folder_, file)) {
                if (FileStateInside(folder_, file.Path).Exists)
                    Kept(path, "changed since the install");
                continue;
            }
            const int error = DryRun() ? 0 : RemoveInside(folder_, file.Path, false);
            if (error == 0)
                Removed(path);
            else if (path == RunningProgramFile())
                // Windows keeps a running program's file: the copied uninstaller stays behind.
                Kept(path, "the uninstaller that is running; delete it once it has ended");
            else if (error != ENOENT)
                Failed(path, error);
        }
    }

    // The engine's run-time file or folder relative, with everything in it.
    void RemoveRunTimeFile(const std::string& relative) {
        const std::string path = JoinPath(folder_, relative);
        TFileStatus status;
        if (!GetFileStatus(path, status, false)) return;
        if (status.IsFolder()) {
            std::vector<std::string> names;
            ListFolder(path, names);
            for (const std::string& name : names)
                RemoveRunTimeFile(std::string(relative).append(1, '/').append(name));
        }
        const int error = DryRun() ? 0 : RemoveInside(folder_, relative, status.IsFolder());
        if (error == 0)
            Removed(path);
        else if (error != ENOENT)
            Failed(path, error);
    }

    void RemoveRecord() {
        const std::string path = JoinPath(folder_, TInstallRecord::FileName);
        const int error = RemoveInside(folder_, TInstallRecord::FileName, false);
        if (error == 0)
            Removed(path);
        else if (error != ENOENT)
            Failed(path, error);
    }

    void RemoveFolders() {
        // Deepest first: a folder sorts before everything inside it.
        std::vector<std::string> folders = record_.Folders;
        std::sort(folders.begin(), folders.end());
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
            const std::string path = JoinPath(folder_, *it);
            const int error = RemoveInside(folder_, *it, true);
            if (error == 0)
                Removed(path);
            else if (error == ENOTEMPTY || error == EEXIST)
                Kept(path, "still holds what stays");
            else if (error == ENOTDIR || error == ELOOP)
                Kept(path, "no longer a folder of set-up's");
            else if (error != ENOENT)
                Failed(path, error);
        }
    }

    void RemoveMadeFolders() {
        std::vector<std::string> made = record_.MadeFolders;
        std::sort(made.begin(), made.end());
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            TFileStatus status;
            if (!GetFileStatus(*it, status, false) || !status.IsFolder()) continue;
            if (RemoveDir(*it))
                Removed(*it);
            else if (errno == ENOTEMPTY || errno == EEXIST)
                Kept(*it, "still holds what stays");
            else
                Failed(*it, errno);
        }
    }

    const std::string& folder_;
    const TSetupLog* log_;
    const TInstallRecord record_;
    TUninstallResult result_;
};

} // namespace

TUninstallResult PlanUninstall(const std::string& folder) {
    return TUninstallRun(folder, nullptr).Run();
}

TUninstallResult Uninstall(const std::string& folder, const TSetupLog& log) {
    return TUninstallRun(folder, &log).Run();
}
