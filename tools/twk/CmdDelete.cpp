#include <cstdio>

#include "tools/twk/Commands.h"

int RunDelete(int, char**) {
    std::fputs("twk delete: not available yet\n", stderr);
    return 2;
}
