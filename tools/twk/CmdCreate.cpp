#include <cstdio>

#include "tools/twk/Commands.h"

int RunCreate(int, char**) {
    std::fputs("twk create: not available yet\n", stderr);
    return 2;
}
