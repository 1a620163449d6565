// The checked and the replacement file over the handle layer, the same on every system; the
// steps that differ (unnamed files, renaming over a file, flushing a folder) are the system's.
#include "platform/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/FileHandles.h"
#include "platform/FileStatus.h"
#include "platform/Paths.h"
#include "platform/SystemCalls.h"
#include "platform/WholeTransfers.h"

TCheckedFile::~TCheckedFile() {
    if (fd_ >= 0) CloseFileHandle(fd_);
}

bool TCheckedFile::Fail() {
    lastError_ = errno;
    return false;
}

bool TCheckedFile::Create(const std::string& fileName) {
    if (fd_ >= 0) CloseFileHandle(fd_);
    fd_ = OpenFileHandle(fileName, ohWrite | ohCreate | ohTruncate);
    if (fd_ < 0) return Fail();
    lastError_ = 0;
    return true;
}

bool TCheckedFile::Write(std::string_view bytes) {
    if (fd_ < 0) {
        errno = EBADF;
        return Fail();
    }
    return WriteFileHandle(fd_, bytes.data(), bytes.size()) || Fail();
}

bool TCheckedFile::Flush() {
    return SyncFileHandle(fd_) || Fail();
}

bool TCheckedFile::Close() {
    const int fd = fd_;
    fd_ = -1;
    // The descriptor is gone after a close even when it reports an error, so never retry.
    return CloseFileHandle(fd) || Fail();
}

void WriteFileChecked(const std::string& fileName, std::string_view bytes) {
    TCheckedFile f;
    if (!f.Create(fileName) || !f.Write(bytes) || !f.Close()) f.RaiseError();
}

// ---- Files that replace another only when complete -----------------------------------------

namespace {

constexpr int64_t kWritebackStep = 8 << 20;

// A fresh ".NAME.XXXXXX" name beside target (not created).
std::string HiddenSiblingName(const std::string& folder, const std::string& target,
                              unsigned attempt) {
    std::string name = folder;
    if (name.empty() || !IsPathDelimiter(name.back())) name += kPathDelimiter;
    return name + "." + LeafName(target) + "." + TempNameSuffix(attempt);
}

// Creates a hidden sibling of target in folder: its descriptor with its name in tempName, or -1
// with errno set.
int CreateHiddenSibling(const std::string& folder, const std::string& target,
                        std::string& tempName) {
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        tempName = HiddenSiblingName(folder, target, attempt);
        fd = OpenFileHandle(tempName, ohReadWrite | ohCreate | ohExclusive);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) tempName.clear();
    return fd;
}

} // namespace

TReplacementFile::~TReplacementFile() {
    Discard();
}

bool TReplacementFile::Fail() {
    lastError_ = errno;
    return false;
}

bool TReplacementFile::Open(const std::string& target) {
    Discard();
    committed_ = false;
    lastError_ = 0;
    target_ = target;
    folder_ = ParentFolder(target);
    fd_ = OpenUnnamedReplacement(folder_);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        fd_ = CreateHiddenSibling(folder_, target, tempName_);
        if (fd_ >= 0) tempMark_.Set(tempName_);
    }
    if (fd_ < 0) return Fail();
    // The archive keeps who may read it; an owner we cannot give away stays ours.
    TakeOwnerAndMode(fd_, target);
    return true;
}

bool TReplacementFile::LinkUnnamed(std::string& linked) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        linked = HiddenSiblingName(folder_, target_, attempt);
        tempMark_.Set(linked);
        if (LinkUnnamedFile(fd_, linked)) return true;
        const int saved = errno;
        tempMark_.Clear();
        errno = saved;
        if (errno != EEXIST) break;
    }
    linked.clear();
    return Fail();
}

bool TReplacementFile::Commit() {
    if (fd_ < 0) {
        errno = EBADF;
        return Fail();
    }
    if (!SyncFileHandle(fd_)) return Fail();
    std::string named = tempName_;
    if (named.empty() && !LinkUnnamed(named)) return false;
    if (!RenameReplacing(named, target_)) {
        Fail();
        // Where a name stays until its last handle is closed, close first so that it goes now.
        if (kDeletedNamesWaitForClose) {
            CloseFileHandle(fd_);
            fd_ = -1;
        }
        RemoveTempFileNow(named.c_str());
        tempMark_.Clear();
        tempName_.clear();
        errno = lastError_;
        return false;
    }
    tempMark_.Clear();
    tempName_.clear();
    committed_ = true;
    // The rename is durable only once the folder is; the data is in place either way.
    return SyncFolder(folder_) || Fail();
}

void TReplacementFile::Discard() noexcept {
    if (fd_ >= 0) {
        CloseFileHandle(fd_);
        fd_ = -1;
    }
    // A committed file has no temporary name left; anything else goes.
    if (!tempName_.empty()) {
        RemoveTempFileNow(tempName_.c_str());
        tempName_.clear();
    }
    tempMark_.Clear();
}

int64_t TReplacementFile::Read(void* buffer, int64_t count) {
    int error = 0;
    const int64_t done = ReadFully(fd_, buffer, count, error);
    if (error != 0) {
        errno = error;
        Fail();
    }
    return done;
}

int64_t TReplacementFile::Write(const void* buffer, int64_t count) {
    int error = 0;
    const int64_t done = WriteFully(fd_, buffer, count, error);
    if (error != 0) {
        errno = error;
        Fail();
    }
    NoteWritten(done);
    return done;
}

void TReplacementFile::NoteWritten(int64_t count) {
    // The disk starts on what is written while the rest is still being made, so the flush
    // of the commit has little left to wait for. Only a hint: its failure shows in that flush.
    unflushed_ += count;
    if (unflushed_ < kWritebackStep) return;
    unflushed_ = 0;
    StartWriteback(fd_);
}

int64_t TReplacementFile::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t at = SeekFileHandle(fd_, offset, origin);
    if (at < 0) Fail();
    return at;
}

void TReplacementFile::SetSize(int64_t newSize) {
    if (!TruncateFileHandle(fd_, newSize)) {
        Fail();
        throw EWriteError();
    }
    if (Position() > newSize) Seek(newSize, soBeginning);
}

namespace {

int FileHandleOf(TStream& stream) {
    if (auto* file = dynamic_cast<TFileStream*>(&stream)) return file->Handle();
    if (auto* file = dynamic_cast<TReplacementFile*>(&stream)) return file->Handle();
    return -1;
}

} // namespace

void CopyStreamBytes(TStream& source, TStream& dest, int64_t count) {
    if (count <= 0) return;
    const int in = FileHandleOf(source);
    const int out = FileHandleOf(dest);
    auto* replacement = dynamic_cast<TReplacementFile*>(&dest);
    int64_t left = count;
    if (in >= 0 && out >= 0) {
        // The system moves the bytes (or shares the blocks) without a trip through us.
        while (left > 0) {
            const int64_t n = CopyInSystem(in, out, std::min(left, kWritebackStep));
            if (n <= 0) break;
            left -= n;
            if (replacement) replacement->NoteWritten(n);
        }
        // Whatever stopped the system's copy, the plain copy goes on from there and a
        // write error reaches the stream's own report.
        if (left == 0) return;
    }
    std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(left, 1 << 20)));
    while (left > 0) {
        const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buffer.size()));
        source.ReadBuffer(buffer.data(), n);
        dest.WriteBuffer(buffer.data(), n);
        left -= n;
    }
}
