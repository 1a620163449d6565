#pragma once
// What create and add look at before the archive is touched: every path given, and everything
// below the folders among them, as the engine will take it. A run that would store less than
// it was asked to fails before anything is written, naming every path at fault at once.
#include <string>
#include <vector>

struct TSourceRules {
    std::string BaseDir;      // -C: the folder relative paths are taken in; empty: the current
    bool FollowLinks = false; // -L: links stand for what they lead to
    std::string Archive;      // the archive itself, never a source
};

// Each path must name something (a mask must match something), each file under it must open
// for reading and each folder must list. Every problem is told on standard error, one line
// each ("twk: PATH: cause"); false when there was any.
bool CheckSources(const TSourceRules& rules, const std::vector<std::string>& paths);
