// twk extract ARCHIVE [-d DIR] [-p PASSWORD] [-o | -n] [--repair] [MASK...]
#include <cstdio>

#include "tools/twk/Commands.h"
#include "tools/twk/ItemRun.h"

int RunExtract(int argc, char** argv) {
    TItemRunArgs args;
    if (!ParseItemRunArgs(argc, argv, true, true, args)) {
        std::fputs(
            "usage: twk extract ARCHIVE [-d DIR] [-p PASSWORD] [-o | -n] [--repair] [MASK...]\n",
            stderr);
        return 2;
    }
    return RunItemOperation(args, opExtract, "extract");
}
