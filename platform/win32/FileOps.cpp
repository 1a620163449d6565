#include "platform/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <vector>

#include "platform/FileHandles.h"
#include "platform/SystemCalls.h"
#include "platform/win32/WinApi.h"

namespace {

// The runtime moves at most 2^31 - 1 bytes per call.
constexpr size_t kMaxCall = 1u << 30;

bool HasAttributes(const std::string& path, bool folder) {
    const uint32_t attr = win32::Attributes(path);
    return attr != win32::kNoAttributes && ((attr & win32::kAttrDirectory) != 0) == folder;
}

} // namespace

bool CreateDir(const std::string& path, unsigned) {
    return win32::MakeFolder(path);
}

bool DeleteFile(const std::string& fileName) {
    if (HasAttributes(fileName, true)) {
        errno = EISDIR;
        return false;
    }
    return win32::RemoveFile(fileName);
}

bool FileExists(const std::string& fileName) {
    return HasAttributes(fileName, false);
}

bool DirectoryExists(const std::string& path) {
    return HasAttributes(path, true);
}

// A stored file starts by its name here; it only has to be there.
bool MakeExecutable(const std::string& fileName) {
    return FileExists(fileName) || (errno = ENOENT, false);
}

TCheckedFile::~TCheckedFile() {
    if (fd_ >= 0) ::_close(fd_);
}

bool TCheckedFile::Fail() {
    lastError_ = errno;
    return false;
}

bool TCheckedFile::Create(const std::string& fileName) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = win32::OpenFd(fileName, O_WRONLY | O_CREAT | O_TRUNC);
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
    return win32::FlushFd(fd_) || Fail();
}

bool TCheckedFile::Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::_close(fd) == 0 || Fail();
}

void WriteFileChecked(const std::string& fileName, std::string_view bytes) {
    TCheckedFile f;
    if (!f.Create(fileName) || !f.Write(bytes) || !f.Close()) f.RaiseError();
}

// ---- Files that replace another only when complete -----------------------------------------

namespace {

size_t LastDelimiter(const std::string& path) {
    return path.find_last_of("/\\");
}

std::string FolderOf(const std::string& path) {
    const size_t slash = LastDelimiter(path);
    if (slash == std::string::npos) return ".";
    if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = LastDelimiter(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Joined(const std::string& folder, const std::string& name) {
    const char last = folder.empty() ? '\\' : folder.back();
    return last == '/' || last == '\\' || last == ':' ? folder + name : folder + '\\' + name;
}

} // namespace

TReplacementFile::~TReplacementFile() {
    Discard();
}

bool TReplacementFile::Fail() {
    lastError_ = errno;
    return false;
}

// Windows has no unnamed files: the new bytes always go to a hidden ".NAME.XXXXXX" sibling,
// registered for removal, and opened so that it can be renamed while open.
bool TReplacementFile::Open(const std::string& target) {
    Discard();
    committed_ = false;
    lastError_ = 0;
    target_ = target;
    folder_ = FolderOf(target);
    for (unsigned attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        tempName_ = Joined(folder_, "." + BaseNameOf(target) + "." + win32::RandomSuffix());
        fd_ = win32::OpenFd(tempName_, O_RDWR | O_CREAT | O_EXCL);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ >= 0) {
        tempMark_.Set(tempName_);
        return true;
    }
    tempName_.clear();
    return Fail();
}

bool TReplacementFile::Commit() {
    if (fd_ < 0) {
        errno = EBADF;
        return Fail();
    }
    if (!win32::FlushFd(fd_)) return Fail();
    if (!win32::MoveReplacing(tempName_, target_)) {
        Fail();
        // A name stays until its last handle is closed: close first, so that it goes now.
        ::_close(fd_);
        fd_ = -1;
        win32::RemoveFile(tempName_);
        tempMark_.Clear();
        tempName_.clear();
        errno = lastError_;
        return false;
    }
    tempMark_.Clear();
    tempName_.clear();
    committed_ = true;
    return true;
}

void TReplacementFile::Discard() noexcept {
    if (fd_ >= 0) {
        ::_close(fd_);
        fd_ = -1;
    }
    if (!tempName_.empty()) {
        win32::RemoveFile(tempName_);
        tempName_.clear();
    }
    tempMark_.Clear();
}

int64_t TReplacementFile::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        const int n = ::_read(fd_, static_cast<char*>(buffer) + done,
                              static_cast<unsigned>(std::min<int64_t>(count - done, kMaxCall)));
        if (n < 0) Fail();
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TReplacementFile::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        const int64_t n = WriteSome(fd_, static_cast<const char*>(buffer) + done,
                                    static_cast<size_t>(count - done));
        if (n == 0) errno = ENOSPC;
        if (n <= 0) {
            Fail();
            break;
        }
        done += n;
    }
    NoteWritten(done);
    return done;
}

// The system writes back on its own schedule; the commit's flush waits for the rest.
void TReplacementFile::NoteWritten(int64_t count) {
    unflushed_ += count;
}

int64_t TReplacementFile::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    const int64_t at = ::_lseeki64(fd_, offset, whence);
    if (at < 0) Fail();
    return at;
}

void TReplacementFile::SetSize(int64_t newSize) {
    if (::_chsize_s(fd_, newSize) != 0) {
        Fail();
        throw EWriteError();
    }
    if (Position() > newSize) Seek(newSize, soBeginning);
}

void CopyStreamBytes(TStream& source, TStream& dest, int64_t count) {
    if (count <= 0) return;
    std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    for (int64_t left = count; left > 0;) {
        const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buffer.size()));
        source.ReadBuffer(buffer.data(), n);
        dest.WriteBuffer(buffer.data(), n);
        left -= n;
    }
}
