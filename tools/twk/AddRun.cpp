#include "tools/twk/AddRun.h"

#include <cstdio>
#include <cstring>

#include "archive/EQRException.h"
#include "archive/TQuarrier.h"
#include "platform/FileOps.h"
#include "platform/TextCodec.h"

bool ParseAddRunArgs(int argc, char** argv, TAddRunArgs& args) {
    bool optionsDone = false;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (!optionsDone && std::strcmp(a, "--") == 0) {
            optionsDone = true;
        } else if (!optionsDone && std::strcmp(a, "-p") == 0) {
            if (++i == argc) return false;
            args.HasPassword = true;
            args.Password = argv[i];
        } else if (!optionsDone && std::strcmp(a, "-m") == 0) {
            if (++i == argc) return false;
            const char* m = argv[i];
            if (m[0] < '0' || m[0] > '9' || m[1] != '\0') return false;
            args.Mode = m[0] - '0';
        } else if (!optionsDone && std::strcmp(a, "-C") == 0) {
            if (++i == argc || argv[i][0] == '\0') return false;
            args.Dir = argv[i];
        } else if (!optionsDone && a[0] == '-' && a[1] != '\0') {
            return false;
        } else if (args.Archive.empty()) {
            args.Archive = a;
        } else {
            args.Paths.push_back(a);
        }
    }
    return !args.Archive.empty() && !args.Paths.empty();
}

int RunAddOperation(const TAddRunArgs& args, bool create, const char* commandName) {
    TQuarrier archiver;
    archiver.FileName = args.Archive;
    archiver.BaseDir = args.Dir;
    archiver.SetCompressionMode(static_cast<unsigned>(args.Mode));
    // The cipher takes the password's Windows-1252 bytes.
    if (args.HasPassword) archiver.Password = PasswordToCipherBytes(args.Password);

    bool anyFailed = false;
    archiver.OnProcessFileFailure = [&](TQRBaseArchiver*, const std::string& fileName,
                                        TQRProcessOperation, int, int, const std::string& message,
                                        TQRAction& action) {
        std::fprintf(stderr, "twk %s: %s: %s\n", commandName, fileName.c_str(), message.c_str());
        action = actIgnore;
        anyFailed = true;
    };

    try {
        if (create) {
            archiver.OpenArchiveMode(kOpenModeCreate);
        } else {
            if (!FileExists(args.Archive)) {
                std::fprintf(stderr, "twk %s: %s: no such archive\n", commandName,
                             args.Archive.c_str());
                return 1;
            }
            archiver.OpenArchiveMode(kOpenModeReadWrite);
        }
        archiver.BeginUpdate();
        for (const std::string& path : args.Paths) {
            try {
                archiver.AddFiles(path);
            } catch (const EQRException& e) {
                std::fprintf(stderr, "twk %s: %s\n", commandName, e.Message.c_str());
                anyFailed = true;
            }
        }
        archiver.EndUpdate();
        archiver.CloseArchive();
    } catch (const Exception& e) {
        std::fprintf(stderr, "twk %s: %s\n", commandName, e.Message.c_str());
        return 1;
    }
    return anyFailed ? 1 : 0;
}
