#include "wizard/SetupLog.h"

#include <ctime>

#include "platform/FileHandles.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "platform/SystemCalls.h"
#include "wizard/SetupFiles.h"

std::string TSetupLog::DefaultFileName() {
    return JoinPath(XdgStateHome(), "Brindle/Tarnwick Setup/setup.log");
}

TSetupLog::TSetupLog(std::string fileName) : fileName_(std::move(fileName)) {}

void TSetupLog::Write(const std::string& text) const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[32] = "";
    if (LocalTimeOf(now, local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S  ", &local);
    std::string line = stamp + text;
    // One line stays one line, whatever a server or an error message holds.
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    line += '\n';

    TFolderPath().Create(ParentFolder(fileName_));
    // Opened per line for appending: the line survives a process that ends at once, and two
    // runs at the same time do not overwrite each other's lines.
    const int fd = OpenFileHandle(fileName_, ohWrite | ohCreate | ohAppend);
    if (fd < 0) return;
    WriteFileHandle(fd, line.data(), line.size());
    CloseFileHandle(fd);
}
