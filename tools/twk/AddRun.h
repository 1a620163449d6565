#pragma once
// What `twk create` and `twk add` share: their arguments and the run that queues the paths
// into one update transaction and commits it, reporting every failed entry on standard error.
#include <string>
#include <vector>

struct TAddRunArgs {
    std::string Archive;
    std::string Dir; // -C: the folder the paths are taken relative to; empty: the current one
    bool HasPassword = false;
    std::string Password;     // UTF-8, as typed
    int Mode = 1;             // -m: compression mode 0-9
    bool FollowLinks = false; // -L: store what symbolic links lead to, not the links
    std::vector<std::string> Paths;
};

// Parses ARCHIVE [-p PASSWORD] [-m MODE] [-C DIR] [-L] PATH...; false on a usage error.
bool ParseAddRunArgs(int argc, char** argv, TAddRunArgs& args);

// Writes the paths (folders with everything below them) into the archive: a new one when
// create is set, else the existing one. Every path is checked first; any that cannot be
// stored whole fails the run before the archive is touched. Returns the exit status: 0 when
// every entry was written, 1 when any failed or the archive could not be written (it is then
// as it was).
int RunAddOperation(const TAddRunArgs& args, bool create);
