/*
 * Finds the setup configuration file: the TARNWICK_SETUP_CONF variable when it is set and not
 * empty, otherwise setup.conf in the running program's folder.
 */
#include "platform/Settings.h"

#include <cstdlib>

#include "platform/Paths.h"
#include "platform/Shell.h"

namespace {

std::string ExecutableFolder() {
    return ParentFolder(RunningProgramFile());
}

} // namespace

std::string SetupConfFileName() {
    const char* env = std::getenv("TARNWICK_SETUP_CONF");
    if (env != nullptr && *env != '\0') return env;
    return ExecutableFolder() + "/setup.conf";
}
