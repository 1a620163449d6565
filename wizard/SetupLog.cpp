#include "wizard/SetupLog.h"

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "platform/Shell.h"

std::string TSetupLog::DefaultFileName() {
    return XdgStateHome() + "/Brindle/Tarnwick Setup/setup.log";
}

TSetupLog::TSetupLog(std::string fileName) : fileName_(std::move(fileName)) {}

void TSetupLog::Write(const std::string& text) const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S  ", &local);
    std::string line = stamp + text;
    // One line stays one line, whatever a server or an error message holds.
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    line += '\n';

    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(fileName_).parent_path(), error);
    // Opened per line with O_APPEND: the line survives a process that ends at once, and two
    // runs at the same time do not overwrite each other's lines.
    const int fd = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}
