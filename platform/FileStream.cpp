// The file stream over the handle layer, the same on every system.
#include <cerrno>

#include "platform/FileHandles.h"
#include "platform/Streams.h"
#include "platform/WholeTransfers.h"

namespace {

unsigned HandleFlags(unsigned mode) {
    if (mode == fmCreate) return ohReadWrite | ohCreate | ohTruncate;
    if ((mode & 3) == fmOpenWrite) return ohWrite;
    if ((mode & 3) == fmOpenReadWrite) return ohReadWrite;
    return ohRead;
}

} // namespace

TFileStream::TFileStream(const std::string& fileName, unsigned mode) : FileName(fileName) {
    fd_ = OpenFileHandle(fileName, HandleFlags(mode));
    if (fd_ >= 0) return;
    if (mode == fmCreate) throw EFCreateError(fileName, errno);
    throw EFOpenError(fileName, errno);
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) CloseFileHandle(fd_);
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
    return SeekFileHandle(fd_, offset, origin);
}

void TFileStream::SetSize(int64_t newSize) {
    if (!TruncateFileHandle(fd_, newSize)) throw EWriteError();
    if (Position() > newSize) Seek(newSize, soBeginning);
}

bool TFileStream::Flush() {
    return SyncFileHandle(fd_);
}
