/*
 * Names setup.conf: TARNWICK_SETUP_CONF wins when set and not empty, otherwise the file next to
 * the running program.
 */
#include "platform/Settings.h"

#include <windows.h>

#include <cstdlib>

#include "platform/Paths.h"
#include "platform/win32/WinApi.h"
#include "platform/win32/WinShell.h"

namespace {

std::string ExecutableFolder() {
    const std::string program = win32::ModuleFile();
    if (program.empty()) return ".";
    // Cuts at the last delimiter and drops it; "." when the module name is unknown.
    return program.substr(0, LastPathDelimiter(program));
}

} // namespace

std::string SetupConfFileName() {
    const wchar_t* env = ::_wgetenv(L"TARNWICK_SETUP_CONF");
    if (env != nullptr && *env != L'\0') return win32::Narrow(env);
    return ExecutableFolder() + "\\setup.conf";
}
