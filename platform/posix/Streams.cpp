/*
 * TFileStream wraps a POSIX file descriptor. The constructor opens or creates the file and throws
 * if that fails. Read and Write pass the whole count to ReadFully and WriteFully, Seek maps the
 * origin onto lseek, and SetSize truncates or extends the file. The destructor closes the
 * descriptor.
 */
#include "platform/Streams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/PosixIo.h"

TFileStream::TFileStream(const std::string& fileName, unsigned mode) : FileName(fileName) {
    // fmCreate is compared as a whole value and truncates an existing file. Any other mode uses
    // only its low two bits to pick read, write or read-write access.
    if (mode == fmCreate) {
        fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) throw EFCreateError(fileName, errno);
        return;
    }
    int flags = O_RDONLY;
    if ((mode & 3) == fmOpenWrite) flags = O_WRONLY;
    if ((mode & 3) == fmOpenReadWrite) flags = O_RDWR;
    fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC);
    if (fd_ < 0) throw EFOpenError(fileName, errno);
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

// A short count is the stream's failure report; the caller's ReadBuffer or WriteBuffer raises.
int64_t TFileStream::Read(void* buffer, int64_t count) {
    int ignored = 0;
    return ReadFully(fd_, buffer, count, ignored);
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int ignored = 0;
    return WriteFully(fd_, buffer, count, ignored);
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    return ::lseek(fd_, offset, whence);
}

void TFileStream::SetSize(int64_t newSize) {
    if (::ftruncate(fd_, newSize) != 0) throw EWriteError();
    // If the position was past the new end, it is pulled back to the end.
    if (Position() > newSize) Seek(newSize, soBeginning);
}

bool TFileStream::Flush() {
    // fsync reports EINVAL for a descriptor that cannot be synchronized, such as a pipe, and that
    // case counts as success.
    return ::fsync(fd_) == 0 || errno == EINVAL;
}
