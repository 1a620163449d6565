/*
 * Thin POSIX wrappers over descriptors: opens, reads and writes retry calls interrupted by a
 * signal (EINTR), opened files are close-on-exec, and failures return -1 or false with errno left
 * for the caller.
 */
#include "platform/FileHandles.h"
#include "platform/SystemCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int OpenDescriptor(const std::string& path, int mode) {
    int fd;
    do {
        // For a new file, 0666 is narrowed by the process umask.
        fd = ::open(path.c_str(), mode | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int64_t WriteSome(int fd, const char* data, size_t size) {
    ssize_t n;
    do {
        n = ::write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

int64_t ReadSome(int fd, char* data, size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

int64_t SeekDescriptor(int fd, int64_t offset, int whence) {
    return ::lseek(fd, offset, whence);
}

bool TruncateFileHandle(int fd, int64_t size) {
    return ::ftruncate(fd, size) == 0;
}

bool SyncFileHandle(int fd) {
    return ::fsync(fd) == 0 || errno == EINVAL; // a device without a cache has nothing to flush
}

bool CloseFileHandle(int fd) {
    return ::close(fd) == 0;
}

// Reads at offset without moving the file position.
int64_t ReadFileHandleAt(int fd, void* buffer, size_t size, int64_t offset) {
    ssize_t n;
    do {
        n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

void AdviseSequentialRead(int fd) {
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#else
    (void)fd;
#endif
}

bool IsTerminalHandle(int fd) {
    return ::isatty(fd) == 1;
}

// Nothing to do: POSIX draws no line between text and binary files.
void SetBinaryHandle(int) {}
