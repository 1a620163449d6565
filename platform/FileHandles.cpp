#include "platform/FileHandles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

#include "platform/SystemCalls.h"

int OpenFileHandle(const std::string& path, unsigned flags) {
    int mode = (flags & 3) == ohWrite ? O_WRONLY : (flags & 3) == ohReadWrite ? O_RDWR : O_RDONLY;
    if (flags & ohCreate) mode |= O_CREAT;
    if (flags & ohExclusive) mode |= O_EXCL;
    if (flags & ohTruncate) mode |= O_TRUNC;
    if (flags & ohAppend) mode |= O_APPEND;
    return OpenDescriptor(path, mode);
}

bool WriteFileHandle(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const int64_t n = WriteSome(fd, p, size);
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
    return SeekDescriptor(fd, offset, whence);
}
