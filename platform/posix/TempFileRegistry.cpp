#include "platform/TempFileRegistry.h"
#include "platform/SystemCalls.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

int TTempFileMark::CreateFile(std::string& pattern, int flags) {
    sigset_t block, saved;
    sigemptyset(&block);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&block, s);
    pthread_sigmask(SIG_BLOCK, &block, &saved);
    const int fd = ::mkostemp(pattern.data(), flags);
    const int error = errno;
    if (fd >= 0) Set(pattern);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = error;
    return fd;
}

void RemoveTempFileNow(const char* path) noexcept {
    ::unlink(path);
}
