// twk test ARCHIVE [-p PASSWORD] [--repair]
#include <cstdio>

#include "platform/Console.h"
#include "tools/twk/Commands.h"
#include "tools/twk/ItemRun.h"

int RunTest(int argc, char** argv) {
    TItemRunArgs args;
    // No -d, -o or -n here, nor masks: a second operand is a usage error.
    if (!ParseItemRunArgs(argc, argv, false, false, args)) {
        WriteConsoleText(stderr, "usage: twk test ARCHIVE [-p PASSWORD] [--repair]\n");
        return 2;
    }
    // Exit 1 when any entry fails.
    return RunItemOperation(args, opTest);
}
