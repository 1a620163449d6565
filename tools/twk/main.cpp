// twk: the publisher's command line over the HTTP client and the archive engine.
#include <cstdio>
#include <string>
#include <vector>

#include "TwkVersion.h"
#include "platform/Console.h"
#include "tools/twk/Commands.h"
#include "tools/twk/ErrorReport.h"
#include "tools/twk/TempFileGuard.h"

namespace {

// The name typed after twk, the function run with the words after it, and the line shown in the
// usage text.
struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* usage;
};

// The order here is the order of the usage lines.
const Command kCommands[] = {
    {"get", RunGet,
     "twk get URL [-o FILE [-C]] [--timeout MS] [--cacert FILE] [--allow-downgrade] [-q]"},
    {"list", RunList, "twk list ARCHIVE [-v] [--repair]"},
    {"extract", RunExtract,
     "twk extract ARCHIVE [-d DIR] [-p PASSWORD] [-o | -n] [--repair] [MASK...]"},
    {"test", RunTest, "twk test ARCHIVE [-p PASSWORD] [--repair]"},
    {"create", RunCreate, "twk create ARCHIVE [-p PASSWORD] [-m MODE] [-C DIR] [-L] PATH..."},
    {"add", RunAdd, "twk add ARCHIVE [-p PASSWORD] [-m MODE] [-C DIR] [-L] PATH..."},
    {"delete", RunDelete, "twk delete ARCHIVE NAME-OR-MASK..."},
};

// The explanations below the command lines: what is not plain from the option names.
const char kUsageNotes[] =
    "\n"
    "  -m MODE   0 stores, 1 to 9 deflate from fastest to smallest (default 1)\n"
    "  -o / -n   overwrite existing files without asking / never overwrite; without either,\n"
    "            extract asks on a terminal and otherwise keeps existing files\n"
    "  -v        list: a header line naming the columns\n"
    "  -p        without -p, extract and test ask for a password on a terminal\n"
    "  --verbose the archive commands name the engine's code of each failure too\n"
    "  twk help  this text (twk --version: the version)\n";

// Goes to stdout when help is asked for, and to stderr after a usage error.
void PrintUsage(std::FILE* to) {
    WriteConsoleText(to, "usage:\n");
    for (const Command& c : kCommands)
        PrintConsoleText(to, "  %s\n", c.usage);
    WriteConsoleText(to, kUsageNotes);
}

} // namespace

int main(int argc, char** argv) {
    // Installed before any command runs, so every temporary file the engine registers is covered.
    InstallTempFileGuard();
    // Every command takes UTF-8 words, whatever code page the system runs in.
    std::vector<std::string> words = Utf8Arguments(argc, argv);
    // The commands get an argv built over these UTF-8 words. The pointers aim into words, which
    // must outlive the command.
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    for (std::string& word : words)
        pointers.push_back(word.data());
    // Null-terminated, like the argv main received.
    pointers.push_back(nullptr);
    argc = static_cast<int>(words.size());
    argv = pointers.data();
    if (argc < 2) {
        PrintUsage(stderr);
        // Exit status 2 is for usage errors; the commands' own runs report 0 or 1.
        return 2;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        PrintUsage(stdout);
        // The exit status is what FinishStandardOutput returns once the text is written.
        return FinishStandardOutput();
    }
    if (command == "--version") {
        PrintConsoleText(stdout, "twk %s\n", kTwkVersion);
        return FinishStandardOutput();
    }
    for (const Command& c : kCommands)
        if (command == c.name) return c.run(argc - 2, argv + 2);
    PrintConsoleText(stderr, "twk: unknown command %s\n", command.c_str());
    PrintUsage(stderr);
    return 2;
}
