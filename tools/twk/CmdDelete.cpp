// twk delete ARCHIVE NAME-OR-MASK...
#include <cstdio>
#include <string>
#include <vector>

#include "archive/TQuarrier.h"
#include "platform/Console.h"
#include "tools/twk/CommandLine.h"
#include "tools/twk/Commands.h"

int RunDelete(int argc, char** argv) {
    std::string archiveName;
    std::vector<std::string> masks;
    std::vector<std::string> operands;
    const bool parsed = SplitArguments(argc, argv, {}, operands);
    for (const std::string& operand : operands) {
        if (archiveName.empty())
            archiveName = operand;
        else
            masks.push_back(operand);
    }
    if (!parsed || archiveName.empty() || masks.empty()) {
        WriteConsoleText(stderr, "usage: twk delete ARCHIVE NAME-OR-MASK...\n");
        return 2;
    }
    TQuarrier archiver;
    // Every name and mask in one step: when any of them matches nothing, nothing is deleted.
    return RunUpdate(archiver, archiveName, false, {archiveName},
                     [&](const std::string&) { archiver.DeleteFiles(masks); });
}
