#include "platform/FileHandles.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int OpenFileHandle(const std::string& path, unsigned flags) {
    int mode = (flags & 3) == ohWrite ? O_WRONLY : (flags & 3) == ohReadWrite ? O_RDWR : O_RDONLY;
    if (flags & ohCreate) mode |= O_CREAT;
    if (flags & ohExclusive) mode |= O_EXCL;
    if (flags & ohTruncate) mode |= O_TRUNC;
    int fd;
    do {
        fd = ::open(path.c_str(), mode | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool WriteFileHandle(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int64_t SeekFileHandle(int fd, int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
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
