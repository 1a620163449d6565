// twk: the publisher's command line over the HTTP client and the archive engine.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/twk/Commands.h"
#include "tools/twk/TempFileGuard.h"

namespace {

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* usage;
};

const Command kCommands[] = {
    {"get", RunGet,
     "twk get URL [-o FILE [-C]] [--timeout MS] [--cacert FILE] [--allow-downgrade] [-q]"},
    {"list", RunList, "twk list ARCHIVE [--repair]"},
    {"extract", RunExtract, "twk extract ARCHIVE [-d DIR] [-p PASSWORD] [--repair] [MASK...]"},
    {"test", RunTest, "twk test ARCHIVE [-p PASSWORD] [--repair]"},
    {"create", RunCreate, "twk create ARCHIVE [-p PASSWORD] [-m MODE] [-C DIR] [-L] PATH..."},
    {"add", RunAdd, "twk add ARCHIVE [-p PASSWORD] [-m MODE] [-C DIR] [-L] PATH..."},
    {"delete", RunDelete, "twk delete ARCHIVE NAME-OR-MASK..."},
};

int Usage() {
    std::fputs("usage:\n", stderr);
    for (const Command& c : kCommands)
        std::fprintf(stderr, "  %s\n", c.usage);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    InstallTempFileGuard();
    if (argc < 2) return Usage();
    for (const Command& c : kCommands)
        if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
    return Usage();
}
