#pragma once
// What `twk extract` and `twk test` share: their arguments and a non-interactive run over
// the selected items of an archive, reporting every failure and skip on standard error.
#include <string>
#include <vector>

#include "archive/TQuarrier.h"

struct TItemRunArgs {
    std::string Archive;
    std::string Dir = ".";
    bool HasPassword = false;
    std::string Password; // UTF-8, as typed
    std::vector<std::string> Masks;
    bool Repair = false; // --repair: rebuild an unreadable directory from local headers
};

// Parses ARCHIVE [-d DIR] [-p PASSWORD] [--repair] [MASK...]; allowDir and allowMasks say
// which parts the command takes. False on a usage error.
bool ParseItemRunArgs(int argc, char** argv, bool allowDir, bool allowMasks, TItemRunArgs& args);

// Opens the archive read-only, selects the items matching any of the masks (every item when
// none is given) and runs operation over them. Returns the exit status: 0 when every item went
// well, 1 when any failed or was skipped or the archive could not be read.
int RunItemOperation(const TItemRunArgs& args, TQRProcessOperation operation,
                     const char* commandName);
