#include "tools/twk/CommandLine.h"

#include <cstdio>
#include <cstring>

#include "archive/EQRException.h"
#include "platform/FileOps.h"

bool SplitArguments(int argc, char** argv, const std::vector<TOptionSpec>& options,
                    std::vector<std::string>& operands) {
    bool optionsDone = false;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (optionsDone || a[0] != '-' || a[1] == '\0') {
            operands.push_back(a);
            continue;
        }
        if (std::strcmp(a, "--") == 0) {
            optionsDone = true;
            continue;
        }
        const TOptionSpec* option = nullptr;
        for (const TOptionSpec& o : options)
            if (std::strcmp(a, o.Name) == 0) option = &o;
        if (option == nullptr || ++i == argc || !option->Take(argv[i])) return false;
    }
    return true;
}

void ReportFailures(TQRBaseArchiver& archiver, const char* commandName, bool& anyFailed) {
    archiver.OnProcessFileFailure = [commandName,
                                     &anyFailed](TQRBaseArchiver*, const std::string& fileName,
                                                 TQRProcessOperation, int, int,
                                                 const std::string& message, TQRAction& action) {
        std::fprintf(stderr, "twk %s: %s: %s\n", commandName, fileName.c_str(), message.c_str());
        action = actIgnore;
        anyFailed = true;
    };
}

int RunUpdate(TQuarrier& archiver, const std::string& archiveName, bool create,
              const char* commandName, const std::vector<std::string>& operands,
              const std::function<void(const std::string& operand)>& step) {
    archiver.FileName = archiveName;
    bool anyFailed = false;
    ReportFailures(archiver, commandName, anyFailed);
    try {
        if (create) {
            archiver.OpenArchiveMode(kOpenModeCreate);
        } else {
            if (!FileExists(archiveName)) {
                std::fprintf(stderr, "twk %s: %s: no such archive\n", commandName,
                             archiveName.c_str());
                return 1;
            }
            archiver.OpenArchiveMode(kOpenModeReadWrite);
        }
        archiver.BeginUpdate();
        for (const std::string& operand : operands) {
            try {
                step(operand);
            } catch (const EQRException& e) {
                std::fprintf(stderr, "twk %s: %s\n", commandName, e.Message.c_str());
                anyFailed = true;
            }
        }
        archiver.EndUpdate();
        archiver.CloseArchive();
    } catch (const Exception& e) {
        std::fprintf(stderr, "twk %s: %s\n", commandName, e.Message.c_str());
        // Closing commits what is pending, as the archiver's end would, while anyFailed
        // still lives for the failure reports.
        archiver.CloseArchive();
        return 1;
    }
    return anyFailed ? 1 : 0;
}
