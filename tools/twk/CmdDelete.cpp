// twk delete ARCHIVE NAME-OR-MASK...
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/EQRException.h"
#include "archive/TQuarrier.h"
#include "platform/FileOps.h"
#include "tools/twk/Commands.h"

int RunDelete(int argc, char** argv) {
    std::string archiveName;
    std::vector<std::string> masks;
    bool optionsDone = false;
    bool usage = false;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (!optionsDone && std::strcmp(a, "--") == 0)
            optionsDone = true;
        else if (!optionsDone && a[0] == '-' && a[1] != '\0')
            usage = true;
        else if (archiveName.empty())
            archiveName = a;
        else
            masks.push_back(a);
    }
    if (usage || archiveName.empty() || masks.empty()) {
        std::fputs("usage: twk delete ARCHIVE NAME-OR-MASK...\n", stderr);
        return 2;
    }

    TQuarrier archiver;
    archiver.FileName = archiveName;
    bool anyFailed = false;
    archiver.OnProcessFileFailure = [&](TQRBaseArchiver*, const std::string& fileName,
                                        TQRProcessOperation, int, int, const std::string& message,
                                        TQRAction& action) {
        std::fprintf(stderr, "twk delete: %s: %s\n", fileName.c_str(), message.c_str());
        action = actIgnore;
        anyFailed = true;
    };
    try {
        if (!FileExists(archiveName)) {
            std::fprintf(stderr, "twk delete: %s: no such archive\n", archiveName.c_str());
            return 1;
        }
        archiver.OpenArchiveMode(kOpenModeReadWrite);
        archiver.BeginUpdate();
        for (const std::string& mask : masks) {
            try {
                archiver.DeleteFiles(mask);
            } catch (const EQRException& e) {
                std::fprintf(stderr, "twk delete: %s\n", e.Message.c_str());
                anyFailed = true;
            }
        }
        archiver.EndUpdate();
        archiver.CloseArchive();
    } catch (const Exception& e) {
        std::fprintf(stderr, "twk delete: %s\n", e.Message.c_str());
        return 1;
    }
    return anyFailed ? 1 : 0;
}
