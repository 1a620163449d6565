#include "tools/twk/ItemRun.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "archive/QRArchiveView.h"
#include "platform/Console.h"
#include "platform/FileStatus.h"
#include "platform/Text.h"
#include "platform/TextCodec.h"
#include "tools/twk/CommandLine.h"
#include "tools/twk/ErrorReport.h"

namespace {
// Written, never read: volatile, so the store that keeps it reachable is not dropped.
TQuarrier* volatile gTestedArchive = nullptr; // see RunItemOperation

// Tries a typed password may take on one entry before it is skipped.
constexpr int kPasswordTries = 3;

// The folders an extraction may make: the destination and every folder in the selected
// entries' names, those that do not exist yet.
std::set<std::string> MissingFolders(const std::string& dir, const TQRArchiveView& entries) {
    std::set<std::string> missing, seen;
    if (!PathExists(dir)) missing.insert(dir);
    std::string_view last; // entries side by side mostly share their folder
    for (int i = 0, count = entries.Count(); i < count; ++i) {
        const std::string& name = entries.Name(i);
        const size_t end = name.rfind('/');
        if (!entries.Selected(i) || end == std::string::npos) continue;
        const std::string_view folderPart(name.data(), end);
        if (folderPart == last) continue;
        last = folderPart;
        for (size_t slash = name.find('/'); slash != std::string::npos && slash <= end;
             slash = name.find('/', slash + 1)) {
            const std::string folder = dir + "/" + name.substr(0, slash);
            if (seen.insert(folder).second && !PathExists(folder)) missing.insert(folder);
        }
    }
    return missing;
}

// Removes the folders this run made for entries that failed, deepest first, when nothing
// else went into them.
void RemoveFoldersOfFailed(const std::string& dir, const std::set<std::string>& made,
                           const std::vector<std::string>& failed) {
    std::set<std::string> candidates;
    for (std::string folder : failed) {
        // A folder entry's own folder, else the one its file would be in; then their parents.
        const bool folderEntry = !folder.empty() && folder.back() == '/';
        while (!folder.empty() && folder.back() == '/')
            folder.pop_back();
        for (bool own = folderEntry; !folder.empty(); own = false) {
            if (!own) folder.resize(folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/'));
            if (folder.empty()) continue;
            std::string path = std::string(dir).append(1, '/').append(folder);
            if (made.count(path) != 0) candidates.insert(std::move(path));
        }
    }
    std::vector<std::string> deepestFirst(candidates.begin(), candidates.end());
    std::stable_sort(
        deepestFirst.begin(), deepestFirst.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& folder : deepestFirst)
        RemoveDir(folder);
    if (made.count(dir)) RemoveDir(dir);
}

// Selects the union of what the masks select; the masks that select nothing are returned.
std::vector<std::string> SelectByMasks(TQuarrier& archiver, const std::vector<std::string>& masks) {
    TQRArchiveView entries(archiver);
    const int count = entries.Count();
    std::vector<char> selected(static_cast<size_t>(count), 0);
    std::vector<std::string> unmatched;
    for (const std::string& mask : masks) {
        archiver.SelectItems(mask, archiver.Options.SearchAttr, std::string());
        bool any = false;
        for (int i = 0; i < count; ++i)
            if (entries.Selected(i)) {
                selected[static_cast<size_t>(i)] = 1;
                any = true;
            }
        if (!any) unmatched.push_back(mask);
    }
    for (int i = 0; i < count; ++i)
        entries.SetSelected(i, selected[static_cast<size_t>(i)] != 0);
    return unmatched;
}

// Names of one archive that differ only in case name one file where case is ignored (Windows,
// a FAT or exFAT disk): the later entry would silently replace what the run just wrote.
class TCaseTwins {
public:
    explicit TCaseTwins(const TQRArchiveView& entries) : entries_(entries) {}

    // The earlier entry of another spelling whose file is dest, which the entry name is about
    // to replace; nullptr when there is none.
    const std::string* EarlierSpelling(const std::string& name, const std::string& dest,
                                       const std::vector<std::string>& failed) {
        if (firstByFold_.empty()) Index();
        const auto found = firstByFold_.find(Fold(name));
        if (found == firstByFold_.end()) return nullptr;
        const std::string& earlier = entries_.Name(found->second);
        if (earlier == name || CompareIgnoreCase(earlier, name) != 0) return nullptr;
        if (dest.size() < name.size() || dest.compare(dest.size() - name.size(), name.size(), name))
            return nullptr;
        // An earlier entry that failed wrote nothing: the file was there before the run.
        if (std::find(failed.begin(), failed.end(), earlier) != failed.end()) return nullptr;
        TFileStatus a, b;
        const std::string earlierPath = dest.substr(0, dest.size() - name.size()) + earlier;
        if (!GetFileStatus(earlierPath, a, false) || !GetFileStatus(dest, b, false) ||
            a.Device != b.Device || a.FileId != b.FileId)
            return nullptr; // a file system that keeps case apart: two files
        return &earlier;
    }

private:
    static std::u32string Fold(std::string_view name) {
        std::u32string folded;
        for (size_t at = 0; at < name.size();)
            folded += UpperCase(NextChar(name, at));
        return folded;
    }

    // Made at the first existing file only: most runs never need it.
    void Index() {
        for (int i = 0, count = entries_.Count(); i < count; ++i)
            if (entries_.Selected(i)) firstByFold_.emplace(Fold(entries_.Name(i)), i);
    }

    const TQRArchiveView entries_;
    std::unordered_map<std::u32string, int> firstByFold_;
};

// Answers the engine's overwrite question as -o, -n or the user say; without a terminal to
// ask, the file is kept and named.
class TOverwriteAnswers {
public:
    TOverwriteAnswers(TOverwrite mode, bool& anyFailed) : mode_(mode), anyFailed_(anyFailed) {}

    bool Replace(const std::string& file) {
        if (mode_ != TOverwrite::Ask) return mode_ == TOverwrite::Always;
        if (!InputIsTerminal()) {
            Say(file, "exists; kept (use -o to overwrite)");
            anyFailed_ = true;
            return false;
        }
        for (;;) {
            std::string answer;
            if (!AskLine("replace " + file + "? [y]es, [n]o, [A]ll, [N]one: ", answer))
                answer = "N"; // the end of input answers no to everything
            if (answer == "y" || answer == "Y" || answer == "n") return answer != "n";
            if (answer == "A" || answer == "N") {
                mode_ = answer == "A" ? TOverwrite::Always : TOverwrite::Never;
                return mode_ == TOverwrite::Always;
            }
            Say({}, "answer y, n, A or N");
        }
    }

private:
    TOverwrite mode_;
    bool& anyFailed_;
};

// Answers the engine's password question: without -p a terminal is asked, as unzip does (an
// empty answer skips the entry); otherwise, or after a few wrong tries, the entry is skipped,
// named, and counts as failed.
class TPasswordAnswers {
public:
    TPasswordAnswers(const TItemRunArgs& args, bool& anyFailed, std::vector<std::string>& failed)
        : args_(args), anyFailed_(anyFailed), failed_(failed),
          ask_(!args.HasPassword && InputIsTerminal()) {}

    // False: the entry is skipped.
    bool Answer(const std::string& fileName, std::string& password) {
        tries_ = askedFor_ == fileName ? tries_ + 1 : 1;
        askedFor_ = fileName;
        std::string typed;
        if (ask_ && tries_ <= kPasswordTries &&
            AskLine(tries_ == 1 ? "[" + args_.Archive + "] " + fileName + " password: "
                                : std::string("password incorrect--reenter: "),
                    typed, true) &&
            !typed.empty()) {
            password = CipherPassword(typed);
            return true;
        }
        const char* why = args_.HasPassword || tries_ > 1 ? "wrong password"
                          : ask_                          ? "no password given"
                                                          : "password needed (use -p)";
        Say(args_.Archive, fileName + ": " + why + ", entry skipped");
        anyFailed_ = true;
        failed_.push_back(fileName);
        return false;
    }

private:
    const TItemRunArgs& args_;
    bool& anyFailed_;
    std::vector<std::string>& failed_;
    const bool ask_;
    std::string askedFor_; // the entry asked for last, and how often
    int tries_ = 0;
};

// The closing line names the failed entries once more, the first ten of them.
void PrintFailedNames(const std::string& archive, const std::vector<std::string>& failed) {
    if (failed.empty()) return;
    std::string names;
    for (size_t i = 0; i < failed.size() && i < 10; ++i)
        names += (i ? ", " : "") + failed[i];
    if (failed.size() > 10) names += ", ...";
    Say(archive, std::to_string(failed.size()) + (failed.size() == 1 ? " entry" : " entries") +
                     " failed: " + names);
}

} // namespace

bool ParseItemRunArgs(int argc, char** argv, bool allowDir, bool allowMasks, TItemRunArgs& args) {
    std::vector<TOptionSpec> options = {{"-p",
                                         [&](const char* value) {
                                             args.HasPassword = true;
                                             args.Password = value;
                                             return true;
                                         }},
                                        RepairSwitch(args.Repair)};
    if (allowDir) {
        options.push_back({"-d", [&](const char* value) {
                               args.Dir = value;
                               return true;
                           }});
        // -o and -n exclude each other, as in unzip.
        for (const auto& [name, mode] :
             {std::pair{"-o", TOverwrite::Always}, std::pair{"-n", TOverwrite::Never}})
            options.push_back({name,
                               [&args, mode = mode](const char*) {
                                   if (args.Overwrite != TOverwrite::Ask && args.Overwrite != mode)
                                       return false;
                                   args.Overwrite = mode;
                                   return true;
                               },
                               true});
    }
    std::vector<std::string> operands;
    if (!SplitArguments(argc, argv, options, operands)) return false;
    for (const std::string& operand : operands) {
        if (args.Archive.empty())
            args.Archive = operand;
        else if (allowMasks)
            args.Masks.push_back(operand);
        else
            return false;
    }
    return !args.Archive.empty() && !args.Dir.empty();
}

int RunItemOperation(const TItemRunArgs& args, TQRProcessOperation operation) {
    if (RefuseFolderAsArchive(args.Archive)) return 1;
    auto owner = std::make_unique<TQuarrier>();
    TQuarrier& archiver = *owner;
    archiver.FileName = args.Archive;
    archiver.BaseDir = args.Dir;
    if (args.HasPassword) archiver.Password = CipherPassword(args.Password);

    bool anyFailed = false;
    std::vector<std::string> failed;
    TPasswordAnswers passwords(args, anyFailed, failed);
    archiver.OnPassword = [&passwords](TQRBaseArchiver*, const std::string& fileName,
                                       std::string& newPassword, bool& skipFile) {
        skipFile = !passwords.Answer(fileName, newPassword);
    };
    ReportFailures(archiver, anyFailed);
    UseRepairOnOpen(archiver, args.Repair);
    archiver.OnProcessFileFailure = [&failed, report = archiver.OnProcessFileFailure](
                                        TQRBaseArchiver* sender, const std::string& fileName,
                                        TQRProcessOperation itemOperation, int native, int code,
                                        const std::string& message, TQRAction& action) {
        report(sender, fileName, itemOperation, native, code, message, action);
        if (failed.empty() || failed.back() != fileName) failed.push_back(fileName);
    };
    TOverwriteAnswers overwrite(args.Overwrite, anyFailed);
    std::unique_ptr<TCaseTwins> twins;
    archiver.Options.OverwriteMode = omPrompt;
    archiver.OnConfirmOverwrite = [&](TQRBaseArchiver* sender, const std::string& name,
                                      std::string& destFileName, bool& confirm) {
        if (!twins) twins = std::make_unique<TCaseTwins>(TQRArchiveView(*sender));
        if (const std::string* earlier = twins->EarlierSpelling(name, destFileName, failed)) {
            Say(args.Archive, name +
                                  ": cannot create the file: names differ only in case: on this "
                                  "file system it is the file of " +
                                  *earlier + ", extracted before it");
            anyFailed = true;
            failed.push_back(name);
            confirm = false;
            return;
        }
        confirm = overwrite.Replace(destFileName);
    };

    try {
        archiver.OpenArchiveMode(kOpenModeReadOnly);
        const std::vector<std::string> unmatched = SelectByMasks(
            archiver, args.Masks.empty() ? std::vector<std::string>{"*.*"} : args.Masks);
        // "*.*" on its own matches nothing only in an empty archive, which is no mistake.
        for (const std::string& mask : args.Masks.empty() ? args.Masks : unmatched) {
            Say(args.Archive, "no entry matches \"" + mask + "\"");
            anyFailed = true;
        }
        const std::set<std::string> missing =
            operation == opExtract ? MissingFolders(args.Dir, TQRArchiveView(archiver))
                                   : std::set<std::string>();
        archiver.ProcessSelectedItems(operation);
        // An entry that did not extract leaves no folder that was made for it.
        if (operation == opExtract) RemoveFoldersOfFailed(args.Dir, missing, failed);
        if (operation == opTest && !anyFailed)
            PrintConsoleText(stdout, "%d entries tested, no errors\n", archiver.ProcessedCount);
        if (operation == opTest) {
            // A test wrote nothing and has nothing to commit: closing would only free the
            // items one by one (a tenth of the run for a million), which the exit does at
            // once. Kept reachable, so leak checkers see no leak.
            gTestedArchive = owner.release();
        } else {
            archiver.CloseArchive();
        }
    } catch (const Exception& e) {
        ReportFailure(e, args.Archive);
        return 1;
    }
    PrintFailedNames(args.Archive, failed);
    if (FinishStandardOutput() != 0) return 1;
    return anyFailed ? 1 : 0;
}
