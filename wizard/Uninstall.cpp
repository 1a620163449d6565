#include "wizard/Uninstall.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exception.h"
#include "platform/Shell.h"
#include "wizard/SetupFiles.h"
#include "wizard/WizardConst.h"

namespace fs = std::filesystem;

namespace {

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TInstallRecord RecordOf(const std::string& folder) {
    std::optional<TInstallRecord> record = LoadInstallRecord(folder);
    if (!record) {
        throw Exception("There is no install of Tarnwick Downloader XP in " + folder +
                        ": it holds no " + TInstallRecord::FileName + ".");
    }
    return *record;
}

// Files below folder that the record does not know, found without following links.
std::vector<std::string> AddedFiles(const std::string& folder, const TInstallRecord& record) {
    std::set<std::string> known = {TInstallRecord::FileName};
    for (const TRecordedFile& file : record.Files)
        known.insert(file.Path);
    std::vector<std::string> added;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error)) continue;
        const std::string relative = fs::relative(it->path(), folder, error).string();
        if (known.count(relative) == 0) added.push_back(relative);
    }
    std::sort(added.begin(), added.end());
    return added;
}

// The startup entry that starts this install's engine, made by any run.
std::string AutostartEntryOf(const std::string& folder) {
    const std::string entry = XdgConfigHome() + "/autostart/" + WizardText::ShortcutFileName;
    const std::string exec =
        "Exec=" + DesktopEntryExec(folder + '/' + WizardText::EngineFileName) + "\n";
    return ReadSmallFile(entry).find(exec) != std::string::npos ? entry : std::string();
}

// One uninstall of folder by its record; without a log, a dry run that only says what it
// would do.
class TUninstallRun {
public:
    TUninstallRun(const std::string& folder, const TSetupLog* log)
        : folder_(folder), log_(log), record_(RecordOf(folder)) {}

    TUninstallResult Run() {
        Note("Uninstall from " + folder_ + " (version \"" + record_.Version + "\")");
        // The shortcuts first: once they are gone nothing starts the engine any more.
        RemoveShortcuts();
        RemoveFiles();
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
            struct stat st {};
            if (::lstat(shortcut.c_str(), &st) != 0) continue;
            if (!DryRun() && ::unlink(shortcut.c_str()) != 0)
                Failed(shortcut, errno);
            else
                Removed(shortcut);
        }
    }

    void RemoveFiles() {
        for (const std::string& file : AddedFiles(folder_, record_))
            Kept(folder_ + '/' + file, "added since the install");
        for (const TRecordedFile& file : record_.Files) {
            const std::string path = folder_ + '/' + file.Path;
            if (!Unchanged(folder_, file)) {
                if (FileStateInside(folder_, file.Path).Exists)
                    Kept(path, "changed since the install");
                continue;
            }
            const int error = DryRun() ? 0 : RemoveInside(folder_, file.Path, false);
            if (error == 0)
                Removed(path);
            else if (error != ENOENT)
                Failed(path, error);
        }
    }

    void RemoveRecord() {
        const std::string path = folder_ + '/' + TInstallRecord::FileName;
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
            const std::string path = folder_ + '/' + *it;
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
            struct stat st {};
            if (::lstat(it->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            if (::rmdir(it->c_str()) == 0)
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
