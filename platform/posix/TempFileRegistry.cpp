/*
 * Creates temporary files that are registered for removal, and removes the registered files when
 * SIGINT, SIGTERM or SIGHUP arrives. CreateFile blocks those signals between creating the file and
 * registering it, so a signal cannot end the process with a created file that is not yet
 * registered.
 */
#include "platform/TempFileRegistry.h"
#include "platform/SystemCalls.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

int TTempFileMark::CreateFile(std::string& pattern, int flags) {
    sigset_t block, saved;
    sigemptyset(&block);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&block, s);
    pthread_sigmask(SIG_BLOCK, &block, &saved);
    const int fd = ::mkostemp(pattern.data(), flags | O_CLOEXEC);
    const int error = errno;
    if (fd >= 0) Set(pattern);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    // pthread_sigmask may overwrite errno, so the mkostemp error saved above is put back for the
    // caller.
    errno = error;
    return fd;
}

void RemoveTempFileNow(const char* path) noexcept {
    ::unlink(path);
}

namespace {

extern "C" void RemoveAndEnd(int signalNumber) {
    RemoveRegisteredTempFiles();
    // The default action then ends the process with the signal's own status.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

} // namespace

void RemoveTempFilesOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = RemoveAndEnd;
    // While the handler runs, the other two signals are blocked, so a second signal cannot start
    // the removal again in the middle of the first.
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, s);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
}
