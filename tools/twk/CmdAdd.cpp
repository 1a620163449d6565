#include <cstdio>

#include "tools/twk/Commands.h"

int RunAdd(int, char**) {
    std::fputs("twk add: not available yet\n", stderr);
    return 2;
}
