#include "platform/FileHandles.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>

#include "platform/win32/WinApi.h"

int OpenFileHandle(const std::string& path, unsigned flags) {
    int mode = (flags & 3) == ohWrite ? O_WRONLY : (flags & 3) == ohReadWrite ? O_RDWR : O_RDONLY;
    if (flags & ohCreate) mode |= O_CREAT;
    if (flags & ohExclusive) mode |= O_EXCL;
    if (flags & ohTruncate) mode |= O_TRUNC;
    return win32::OpenFd(path, mode);
}

bool WriteFileHandle(int fd, const void* data, size_t size) {
    constexpr size_t kMaxCall = 1u << 30; // the runtime moves at most 2^31 - 1 bytes per call
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const int n = ::_write(fd, p, static_cast<unsigned>(std::min(size, kMaxCall)));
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
    return ::_lseeki64(fd, offset, whence);
}

bool TruncateFileHandle(int fd, int64_t size) {
    const errno_t error = ::_chsize_s(fd, size);
    if (error != 0) errno = error;
    return error == 0;
}

bool SyncFileHandle(int fd) {
    return win32::FlushFd(fd);
}

bool CloseFileHandle(int fd) {
    return ::_close(fd) == 0;
}
