#include "platform/FileHandles.h"
#include "platform/SystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/win32/WinApi.h"

namespace {

// The runtime and the system move at most 2^31 - 1 bytes per call.
constexpr size_t kMaxCall = 1u << 30;

} // namespace

int OpenDescriptor(const std::string& path, int mode) {
    return win32::OpenFd(path, mode);
}

// WriteFile itself: the C library's _write takes a short write (a nearly full disk) for a
// failure without a cause; here it is progress, and the next call names the cause.
int64_t WriteSome(int fd, const char* data, size_t size) {
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    DWORD written = 0;
    if (!::WriteFile(h, data, static_cast<DWORD>(std::min(size, kMaxCall)), &written, nullptr)) {
        errno = win32::ErrnoFromError(::GetLastError());
        return -1;
    }
    return written;
}

int64_t ReadSome(int fd, char* data, size_t size) {
    return ::_read(fd, data, static_cast<unsigned>(std::min(size, kMaxCall)));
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
