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

TUninstallResult Run(const std::string& folder, const TSetupLog* log) {
    const bool dryRun = log == nullptr;
    const TInstallRecord record = RecordOf(folder);
    TUninstallResult result;
    const auto note = [&](const std::string& text) {
        if (log != nullptr) log->Write(text);
    };
    const auto removed = [&](const std::string& path) {
        result.Removed.push_back(path);
        note("Removed " + path);
    };
    const auto kept = [&](const std::string& path, const std::string& why) {
        result.Kept.push_back(path + ": " + why);
        note("Kept " + path + ": " + why);
    };
    const auto failed = [&](const std::string& path, int error) {
        result.Failed.push_back(path + ": " + CauseText(error));
        note("Cannot remove " + path + ": " + CauseText(error));
    };
    note("Uninstall from " + folder + " (version \"" + record.Version + "\")");

    // The shortcuts first: once they are gone nothing starts the engine any more.
    std::vector<std::string> shortcuts = record.Shortcuts;
    if (const std::string autostart = AutostartEntryOf(folder);
        !autostart.empty() &&
        std::find(shortcuts.begin(), shortcuts.end(), autostart) == shortcuts.end())
        shortcuts.push_back(autostart);
    for (const std::string& shortcut : shortcuts) {
        struct stat st {};
        if (::lstat(shortcut.c_str(), &st) != 0) continue;
        if (!dryRun && ::unlink(shortcut.c_str()) != 0)
            failed(shortcut, errno);
        else
            removed(shortcut);
    }

    for (const std::string& file : AddedFiles(folder, record))
        kept(folder + '/' + file, "added since the install");
    for (const TRecordedFile& file : record.Files) {
        const std::string path = folder + '/' + file.Path;
        if (!Unchanged(folder, file)) {
            if (FileStateInside(folder, file.Path).Exists) kept(path, "changed since the install");
            continue;
        }
        const int error = dryRun ? 0 : RemoveInside(folder, file.Path, false);
        if (error == 0)
            removed(path);
        else if (error != ENOENT)
            failed(path, error);
    }
    if (dryRun) return result;

    if (result.Failed.empty()) {
        const int error = RemoveInside(folder, TInstallRecord::FileName, false);
        if (error == 0)
            removed(folder + '/' + TInstallRecord::FileName);
        else if (error != ENOENT)
            failed(folder + '/' + TInstallRecord::FileName, error);
    }

    // Deepest first: a folder sorts before everything inside it.
    std::vector<std::string> folders = record.Folders;
    std::sort(folders.begin(), folders.end());
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        const std::string path = folder + '/' + *it;
        const int error = RemoveInside(folder, *it, true);
        if (error == 0)
            removed(path);
        else if (error == ENOTEMPTY || error == EEXIST)
            kept(path, "still holds what stays");
        else if (error == ENOTDIR || error == ELOOP)
            kept(path, "no longer a folder of set-up's");
        else if (error != ENOENT)
            failed(path, error);
    }
    std::vector<std::string> made = record.MadeFolders;
    std::sort(made.begin(), made.end());
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        struct stat st {};
        if (::lstat(it->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (::rmdir(it->c_str()) == 0)
            removed(*it);
        else if (errno == ENOTEMPTY || errno == EEXIST)
            kept(*it, "still holds what stays");
        else
            failed(*it, errno);
    }
    note(result.Failed.empty() ? "Uninstall complete" : "Uninstall incomplete");
    return result;
}

} // namespace

TUninstallResult PlanUninstall(const std::string& folder) {
    return Run(folder, nullptr);
}

TUninstallResult Uninstall(const std::string& folder, const TSetupLog& log) {
    return Run(folder, &log);
}
