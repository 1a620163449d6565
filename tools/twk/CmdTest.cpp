// twk test ARCHIVE [-p PASSWORD] [--repair]
#include <cstdio>

#include "tools/twk/Commands.h"
#include "tools/twk/ItemRun.h"

int RunTest(int argc, char** argv) {
    TItemRunArgs args;
    if (!ParseItemRunArgs(argc, argv, false, false, args)) {
        std::fputs("usage: twk test ARCHIVE [-p PASSWORD] [--repair]\n", stderr);
        return 2;
    }
    return RunItemOperation(args, opTest, "test");
}
