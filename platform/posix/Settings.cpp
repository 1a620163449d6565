#include "platform/Settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/Shell.h"

namespace {

std::string ExecutableFolder() {
    const std::string program = RunningProgramFile();
    const size_t slash = program.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : program.substr(0, slash);
}

} // namespace

TSettings TSettings::LoadFromFile(const std::string& fileName) {
    std::string text;
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    for (char buffer[4096]; fd >= 0;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    if (fd >= 0) ::close(fd);
    if (error != 0) {
        throw ESettingsError("Cannot read the settings file \"" + fileName +
                             "\": " + std::strerror(error));
    }
    return Parse(text, fileName);
}

std::string SetupConfFileName() {
    const char* env = std::getenv("TARNWICK_SETUP_CONF");
    if (env != nullptr && *env != '\0') return env;
    return ExecutableFolder() + "/setup.conf";
}
