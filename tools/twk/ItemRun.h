#pragma once
// What `twk extract` and `twk test` share: their arguments and a non-interactive run over
// the selected items of an archive, reporting every failure and skip on standard error.
#include <string>
#include <vector>

#include "archive/TQuarrier.h"

// What extract does with a file that exists: -o replaces it, -n keeps it; without either a
// terminal is asked, and without a terminal the file is kept and the run fails.
enum class TOverwrite { Ask, Always, Never };

struct TItemRunArgs {
    std::string Archive;
    std::string Dir = ".";
    bool HasPassword = false;
    std::string Password; // UTF-8, as typed
    std::vector<std::string> Masks;
    bool Repair = false; // --repair: rebuild an unreadable directory from local headers
    TOverwrite Overwrite = TOverwrite::Ask;
};

// Parses ARCHIVE [-d DIR] [-p PASSWORD] [-o | -n] [--repair] [MASK...]; allowDir (which brings
// -o and -n) and allowMasks say which parts the command takes. False on a usage error.
bool ParseItemRunArgs(int argc, char** argv, bool allowDir, bool allowMasks, TItemRunArgs& args);

// Opens the archive read-only, selects the items matching any of the masks (every item when
// none is given) and runs operation over them. Without -p a terminal is asked for a password
// when an entry needs one. Returns the exit status: 0 when every item went well, 1 when any
// failed or was skipped, a mask matched nothing, an existing file was kept without being
// asked about, or the archive could not be read.
int RunItemOperation(const TItemRunArgs& args, TQRProcessOperation operation);
