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
        if (option == nullptr) return false;
        if (option->IsSwitch) {
            if (!option->Take(nullptr)) return false;
            continue;
        }
        if (++i == argc || !option->Take(argv[i])) return false;
    }
    return true;
}

TOptionSpec RepairSwitch(bool& repair) {
    return {"--repair",
            [&repair](const char*) {
                repair = true;
                return true;
            },
            true};
}

void UseRepairOnOpen(TQRBaseArchiver& archiver, bool repair, const char* commandName) {
    archiver.RepairOnOpen = repair;
    if (!repair) return;
    archiver.AfterOpen = [commandName](TQRBaseArchiver* sender) {
        const TQRDirManager* dir = sender->DirManager();
        if (dir == nullptr || !dir->Rebuilt) return;
        std::fprintf(stderr,
                     "twk %s: warning: %s: central directory unreadable; %d entries recovered "
                     "from local headers\n",
                     commandName, sender->FileName.c_str(), dir->Items.Count());
    };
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
    // Names are stored as they are (UTF-8, flagged), never squeezed into CP437.
    archiver.Options.OEMFileNames = false;
    bool anyFailed = false;
    ReportFailures(archiver, commandName, anyFailed);
    // An archive that cannot be written is no entry's fault: the update stops, and the old
    // archive stays as it was.
    const TQRProcessFileFailureEvent report = archiver.OnProcessFileFailure;
    archiver.OnProcessFileFailure = [report](TQRBaseArchiver* sender, const std::string& fileName,
                                             TQRProcessOperation operation, int nativeError,
                                             int errorCode, const std::string& message,
                                             TQRAction& action) {
        report(sender, fileName, operation, nativeError, errorCode, message, action);
        if (nativeError == kArchiveWriteError) action = actAbort;
    };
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
        if (create && anyFailed && archiver.DirManager()->Items.Count() == 0) {
            // Nothing to write: a mistyped path never replaces an archive with an empty one.
            archiver.AbandonArchive();
            return 1;
        }
        archiver.EndUpdate();
        archiver.CloseArchiveChecked();
    } catch (const Exception& e) {
        std::fprintf(stderr, "twk %s: %s\n", commandName, e.Message.c_str());
        archiver.AbandonArchive();
        return 1;
    }
    return anyFailed ? 1 : 0;
}
