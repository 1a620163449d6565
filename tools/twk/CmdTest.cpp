#include <cstdio>

#include "tools/twk/Commands.h"

int RunTest(int, char**) {
    std::fputs("twk test: not available yet\n", stderr);
    return 2;
}
