/*
 * Translates the portable oh* flags and seek origins into POSIX open modes and whence values, then
 * passes the work to the descriptor helpers; a short write becomes false with errno set.
 */
#include "platform/FileHandles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

#include "platform/SystemCalls.h"
#include "platform/WholeTransfers.h"

int OpenFileHandle(const std::string& path, unsigned flags) {
    // The low two bits choose the access: 1 write, 2 read-write, and 0 or 3 read-only.
    int mode = (flags & 3) == ohWrite ? O_WRONLY : (flags & 3) == ohReadWrite ? O_RDWR : O_RDONLY;
    if (flags & ohCreate) mode |= O_CREAT;
    if (flags & ohExclusive) mode |= O_EXCL;
    if (flags & ohTruncate) mode |= O_TRUNC;
    if (flags & ohAppend) mode |= O_APPEND;
    return OpenDescriptor(path, mode);
}

bool WriteFileHandle(int fd, const void* data, size_t size) {
    int error = 0;
    if (WriteFully(fd, data, static_cast<int64_t>(size), error) == static_cast<int64_t>(size))
        return true;
    errno = error;
    return false;
}

int64_t SeekFileHandle(int fd, int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    return SeekDescriptor(fd, offset, whence);
}
