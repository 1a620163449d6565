/*
 * Implements TFileStream over a C runtime descriptor opened through win32::OpenFd. The constructor
 * throws when the open fails. Read and Write loop until count bytes move or a call stops, and
 * return the partial count.
 */
#include "platform/Streams.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>

#include "platform/SystemCalls.h"
#include "platform/win32/WinApi.h"

TFileStream::TFileStream(const std::string& fileName, unsigned mode) : FileName(fileName) {
    // fmCreate is compared as a whole value before the access bits are looked at; it truncates an
    // existing file.
    if (mode == fmCreate) {
        fd_ = win32::OpenFd(fileName, O_RDWR | O_CREAT | O_TRUNC);
        if (fd_ < 0) throw EFCreateError(fileName, errno);
        return;
    }
    int flags = O_RDONLY;
    // The low two bits choose the access; any other value stays read-only.
    if ((mode & 3) == fmOpenWrite) flags = O_WRONLY;
    if ((mode & 3) == fmOpenReadWrite) flags = O_RDWR;
    fd_ = win32::OpenFd(fileName, flags);
    if (fd_ < 0) throw EFOpenError(fileName, errno);
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::_close(fd_);
}

// The runtime moves at most 2^31 - 1 bytes per call.
constexpr int64_t kMaxCall = 1 << 30;

int64_t TFileStream::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        const int n = ::_read(fd_, static_cast<char*>(buffer) + done,
                              static_cast<unsigned>(std::min(count - done, kMaxCall)));
        // 0 at end of file and negative on error both stop the loop; done reports what arrived.
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        const int64_t n = WriteSome(fd_, static_cast<const char*>(buffer) + done,
                                    static_cast<size_t>(count - done));
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    return ::_lseeki64(fd_, offset, whence);
}

void TFileStream::SetSize(int64_t newSize) {
    if (::_chsize_s(fd_, newSize) != 0) throw EWriteError();
    // A position past the new end is moved back to it.
    if (Position() > newSize) Seek(newSize, soBeginning);
}

bool TFileStream::Flush() {
    return win32::FlushFd(fd_);
}
