// twk create ARCHIVE [-p PASSWORD] [-m MODE] [-C DIR] [-L] PATH...
#include <cstdio>

#include "platform/Console.h"
#include "tools/twk/AddRun.h"
#include "tools/twk/Commands.h"

int RunCreate(int argc, char** argv) {
    TAddRunArgs args;
    if (!ParseAddRunArgs(argc, argv, args)) {
        WriteConsoleText(
            stderr, "usage: twk create ARCHIVE [-p PASSWORD] [-m MODE] [-C DIR] [-L] PATH...\n");
        return 2;
    }
    return RunAddOperation(args, true);
}
