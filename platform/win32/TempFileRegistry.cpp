#include "platform/TempFileRegistry.h"
#include "platform/SystemCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <windows.h>
#undef CreateFile // the system's name for CreateFileW, not ours

#include "platform/win32/WinApi.h"

// The pattern's trailing "XXXXXX" is replaced until a new file is made; flags that ask for a
// descriptor not inherited by child processes are what every descriptor here already is.
int TTempFileMark::CreateFile(std::string& pattern, int) {
    constexpr size_t kRandom = 6;
    if (pattern.size() < kRandom || pattern.compare(pattern.size() - kRandom, kRandom, "XXXXXX")) {
        errno = EINVAL;
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        pattern.replace(pattern.size() - kRandom, kRandom, win32::RandomSuffix());
        const int fd = win32::OpenFd(pattern, O_RDWR | O_CREAT | O_EXCL);
        if (fd >= 0) {
            Set(pattern);
            return fd;
        }
        if (errno != EEXIST) break;
    }
    return -1;
}

void RemoveTempFileNow(const char* path) noexcept {
    win32::RemoveFile(path);
}

namespace {

BOOL WINAPI RemoveOnConsoleEvent(DWORD) {
    RemoveRegisteredTempFiles();
    return FALSE; // the next handler, the system's own, ends the process
}

} // namespace

void RemoveTempFilesOnInterrupt() {
    SetConsoleCtrlHandler(RemoveOnConsoleEvent, TRUE);
}
