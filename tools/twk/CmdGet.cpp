#include <cstdio>

#include "tools/twk/Commands.h"

int RunGet(int, char**) {
    std::fputs("twk get: not available yet\n", stderr);
    return 2;
}
