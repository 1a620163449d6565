#include "tools/twk/AddRun.h"

#include <algorithm>
#include <cstdio>

#include "archive/TQuarrier.h"
#include "platform/Console.h"
#include "platform/TextCodec.h"
#include "tools/twk/CommandLine.h"
#include "tools/twk/ErrorReport.h"
#include "tools/twk/SourceCheck.h"

bool ParseAddRunArgs(int argc, char** argv, TAddRunArgs& args) {
    const std::vector<TOptionSpec> options = {
        {"-p",
         [&](const char* value) {
             args.HasPassword = true;
             args.Password = value;
             return true;
         }},
        {"-m",
         [&](const char* value) {
             if (value[0] < '0' || value[0] > '9' || value[1] != '\0') return false;
             args.Mode = value[0] - '0';
             return true;
         }},
        {"-C",
         [&](const char* value) {
             args.Dir = value;
             return !args.Dir.empty();
         }},
        {"-L",
         [&](const char*) {
             args.FollowLinks = true;
             return true;
         },
         true},
    };
    std::vector<std::string> operands;
    if (!SplitArguments(argc, argv, options, operands)) return false;
    for (const std::string& operand : operands) {
        if (args.Archive.empty())
            args.Archive = operand;
        else
            args.Paths.push_back(operand);
    }
    return !args.Archive.empty() && !args.Paths.empty();
}

int RunAddOperation(const TAddRunArgs& args, bool create) {
    // Every path is looked at before the archive is: a run that would store less than asked
    // changes nothing, and names all it cannot store at once.
    if (!CheckSources({args.Dir, args.FollowLinks, args.Archive}, args.Paths)) return 1;
    TQuarrier archiver;
    archiver.BaseDir = args.Dir;
    archiver.SetCompressionMode(static_cast<unsigned>(args.Mode));
    // Links are stored as links, as zip -y, 7z -snl and bsdtar do; -L stores what they lead to.
    archiver.StoreSymlinks = !args.FollowLinks;
    // The cipher takes the password's Windows-1252 bytes when it has them.
    if (args.HasPassword) archiver.Password = CipherPassword(args.Password);
    if (args.HasPassword && archiver.Password != args.Password)
        Say({}, "warning: the password is not plain ASCII: twk encrypts with its Windows-1252 "
                "bytes, which 7-Zip and Windows tools use; Info-ZIP unzip on Linux sends UTF-8 "
                "bytes and cannot open these entries");
    return RunUpdate(
        archiver, args.Archive, create, args.Paths,
        [&](const std::string& path) { archiver.AddFiles(path); }, true);
}
