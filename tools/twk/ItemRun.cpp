#include "tools/twk/ItemRun.h"

#include <cstdio>
#include <memory>

#include "archive/TQRCipher.h"
#include "platform/TextCodec.h"
#include "tools/twk/CommandLine.h"

namespace {
// Written, never read: volatile, so the store that keeps it reachable is not dropped.
TQuarrier* volatile gTestedArchive = nullptr; // see RunItemOperation
} // namespace

bool ParseItemRunArgs(int argc, char** argv, bool allowDir, bool allowMasks, TItemRunArgs& args) {
    std::vector<TOptionSpec> options = {{"-p",
                                         [&](const char* value) {
                                             args.HasPassword = true;
                                             args.Password = value;
                                             return true;
                                         }},
                                        RepairSwitch(args.Repair)};
    if (allowDir)
        options.push_back({"-d", [&](const char* value) {
                               args.Dir = value;
                               return true;
                           }});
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

int RunItemOperation(const TItemRunArgs& args, TQRProcessOperation operation,
                     const char* commandName) {
    auto owner = std::make_unique<TQuarrier>();
    TQuarrier& archiver = *owner;
    archiver.FileName = args.Archive;
    archiver.BaseDir = args.Dir;
    // The cipher takes the password's Windows-1252 bytes, and tries their UTF-8 form when
    // those fail. A password Windows-1252 cannot hold goes in as the UTF-8 bytes typed.
    if (args.HasPassword) {
        archiver.Password = PasswordToCipherBytes(args.Password);
        const std::string utf8 = TQRCipher::Utf8FormOf(archiver.Password);
        if (utf8 != args.Password && !(utf8.empty() && archiver.Password == args.Password))
            archiver.Password = args.Password;
    }

    bool anyFailed = false;
    std::vector<std::string> failed;
    archiver.OnPassword = [&](TQRBaseArchiver*, const std::string& fileName, std::string&,
                              bool& skipFile) {
        std::fprintf(stderr, "twk %s: %s: %s, entry skipped\n", commandName, fileName.c_str(),
                     args.HasPassword ? "wrong password" : "password needed (use -p)");
        skipFile = true;
        anyFailed = true;
        failed.push_back(fileName);
    };
    ReportFailures(archiver, commandName, anyFailed);
    UseRepairOnOpen(archiver, args.Repair, commandName);
    archiver.OnProcessFileFailure = [&failed, report = archiver.OnProcessFileFailure](
                                        TQRBaseArchiver* sender, const std::string& fileName,
                                        TQRProcessOperation itemOperation, int native, int code,
                                        const std::string& message, TQRAction& action) {
        report(sender, fileName, itemOperation, native, code, message, action);
        if (failed.empty() || failed.back() != fileName) failed.push_back(fileName);
    };

    try {
        archiver.OpenArchiveMode(kOpenModeReadOnly);
        TQRDirArray& items = archiver.DirManager()->Items;
        const std::vector<std::string> masks =
            args.Masks.empty() ? std::vector<std::string>{"*.*"} : args.Masks;
        if (masks.size() == 1) {
            archiver.SelectItems(masks.front(), archiver.Options.SearchAttr, std::string());
        } else {
            // The union of what the masks select.
            std::vector<char> selected(static_cast<size_t>(items.Count()), 0);
            for (const std::string& mask : masks) {
                archiver.SelectItems(mask, archiver.Options.SearchAttr, std::string());
                for (int i = 0; i < items.Count(); ++i)
                    if (items.ItemAt(i).Selected) selected[static_cast<size_t>(i)] = 1;
            }
            for (int i = 0; i < items.Count(); ++i)
                items.ItemAt(i).Selected = selected[static_cast<size_t>(i)];
        }
        archiver.ProcessSelectedItems(operation);
        if (operation == opTest && !anyFailed)
            std::printf("%d entries tested, no errors\n", archiver.ProcessedCount);
        if (operation == opTest) {
            // A test wrote nothing and has nothing to commit: closing would only free the
            // items one by one (a tenth of the run for a million), which the exit does at
            // once. Kept reachable, so leak checkers see no leak.
            gTestedArchive = owner.release();
        } else {
            archiver.CloseArchive();
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message.c_str());
        return 1;
    }
    if (!failed.empty()) {
        // The closing line names the failed entries once more, the first ten of them.
        std::string names;
        for (size_t i = 0; i < failed.size() && i < 10; ++i)
            names += (i ? ", " : "") + failed[i];
        if (failed.size() > 10) names += ", ...";
        std::fprintf(stderr, "twk %s: %zu %s failed: %s\n", commandName, failed.size(),
                     failed.size() == 1 ? "entry" : "entries", names.c_str());
    }
    return anyFailed ? 1 : 0;
}
