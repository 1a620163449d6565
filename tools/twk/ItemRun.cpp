#include "tools/twk/ItemRun.h"

#include <cstdio>

#include "platform/TextCodec.h"
#include "tools/twk/CommandLine.h"

bool ParseItemRunArgs(int argc, char** argv, bool allowDir, bool allowMasks, TItemRunArgs& args) {
    std::vector<TOptionSpec> options = {{"-p", [&](const char* value) {
                                             args.HasPassword = true;
                                             args.Password = value;
                                             return true;
                                         }}};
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
    TQuarrier archiver;
    archiver.FileName = args.Archive;
    archiver.BaseDir = args.Dir;
    // The cipher takes the password's Windows-1252 bytes; without -p nothing is preset.
    if (args.HasPassword) archiver.Password = PasswordToCipherBytes(args.Password);

    bool anyFailed = false;
    archiver.OnPassword = [&](TQRBaseArchiver*, const std::string& fileName, std::string&,
                              bool& skipFile) {
        std::fprintf(stderr, "twk %s: %s: %s, entry skipped\n", commandName, fileName.c_str(),
                     args.HasPassword ? "wrong password" : "password needed (use -p)");
        skipFile = true;
        anyFailed = true;
    };
    ReportFailures(archiver, commandName, anyFailed);

    try {
        archiver.OpenArchiveMode(kOpenModeReadOnly);
        TQRDirArray& items = archiver.DirManager()->Items;
        // The union of what the masks select.
        std::vector<char> selected(static_cast<size_t>(items.Count()), 0);
        const std::vector<std::string> masks =
            args.Masks.empty() ? std::vector<std::string>{"*.*"} : args.Masks;
        for (const std::string& mask : masks) {
            archiver.SelectItems(mask, archiver.Options.SearchAttr, std::string());
            for (int i = 0; i < items.Count(); ++i)
                if (items.ItemAt(i).Selected) selected[static_cast<size_t>(i)] = 1;
        }
        for (int i = 0; i < items.Count(); ++i)
            items.ItemAt(i).Selected = selected[static_cast<size_t>(i)];
        archiver.ProcessSelectedItems(operation);
        if (operation == opTest && !anyFailed)
            std::printf("%d entries tested, no errors\n", archiver.ProcessedCount);
        archiver.CloseArchive();
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message.c_str());
        return 1;
    }
    return anyFailed ? 1 : 0;
}
