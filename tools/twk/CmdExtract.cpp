#include <cstdio>

#include "tools/twk/Commands.h"

int RunExtract(int, char**) {
    std::fputs("twk extract: not available yet\n", stderr);
    return 2;
}
