#include <cstdio>

#include "tools/twk/Commands.h"

int RunList(int, char**) {
    std::fputs("twk list: not available yet\n", stderr);
    return 2;
}
