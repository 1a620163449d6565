#include "platform/Settings.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>

#include "platform/win32/WinApi.h"
#include "platform/win32/WinShell.h"

namespace {

std::string ExecutableFolder() {
    const std::string program = win32::ModuleFile();
    if (program.empty()) return ".";
    return program.substr(0, program.find_last_of("/\\"));
}

} // namespace

TSettings TSettings::LoadFromFile(const std::string& fileName) {
    std::string text;
    const int fd = win32::OpenFd(fileName, O_RDONLY);
    int error = fd < 0 ? errno : 0;
    for (char buffer[4096]; fd >= 0;) {
        const int n = ::_read(fd, buffer, sizeof buffer);
        if (n < 0) error = errno;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    if (fd >= 0) ::_close(fd);
    if (error != 0) {
        throw ESettingsError("Cannot read the settings file \"" + fileName +
                             "\": " + std::strerror(error));
    }
    return Parse(text, fileName);
}

std::string SetupConfFileName() {
    const wchar_t* env = ::_wgetenv(L"TARNWICK_SETUP_CONF");
    if (env != nullptr && *env != L'\0') return win32::Narrow(env);
    return ExecutableFolder() + "\\setup.conf";
}
