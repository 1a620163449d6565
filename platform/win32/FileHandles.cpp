#include "platform/FileHandles.h"
#include "platform/SystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>

#include "platform/win32/WinApi.h"

int OpenDescriptor(const std::string& path, int mode) {
    return win32::OpenFd(path, mode);
}

int64_t WriteSome(int fd, const char* data, size_t size) {
    constexpr size_t kMaxCall = 1u << 30; // the runtime moves at most 2^31 - 1 bytes per call
    return ::_write(fd, data, static_cast<unsigned>(std::min(size, kMaxCall)));
}

int64_t SeekDescriptor(int fd, int64_t offset, int whence) {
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
