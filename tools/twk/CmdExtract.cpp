// twk extract ARCHIVE [-d DIR] [-p PASSWORD] [-o | -n] [--repair] [MASK...]
#include <cstdio>

#include "platform/Console.h"
#include "tools/twk/Commands.h"
#include "tools/twk/ItemRun.h"

int RunExtract(int argc, char** argv) {
    TItemRunArgs args;
    if (!ParseItemRunArgs(argc, argv, true, true, args)) {
        WriteConsoleText(
            stderr,
            "usage: twk extract ARCHIVE [-d DIR] [-p PASSWORD] [-o | -n] [--repair] [MASK...]\n");
        return 2;
    }
    return RunItemOperation(args, opExtract);
}
