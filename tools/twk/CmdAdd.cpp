// twk add ARCHIVE [-p PASSWORD] [-m MODE] [-C DIR] [-L] PATH...
#include <cstdio>

#include "tools/twk/AddRun.h"
#include "tools/twk/Commands.h"

int RunAdd(int argc, char** argv) {
    TAddRunArgs args;
    if (!ParseAddRunArgs(argc, argv, args)) {
        std::fputs("usage: twk add ARCHIVE [-p PASSWORD] [-m MODE] [-C DIR] [-L] PATH...\n",
                   stderr);
        return 2;
    }
    return RunAddOperation(args, false, "add");
}
