#include "platform/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/posix/PosixIo.h"

bool CreateDir(const std::string& path, unsigned mode) {
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool DeleteFile(const std::string& fileName) {
    struct stat st {};
    if (::lstat(fileName.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return ::unlink(fileName.c_str()) == 0;
}

bool FileExists(const std::string& fileName) {
    struct stat st {};
    return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeExecutable(const std::string& fileName) {
    return ::chmod(fileName.c_str(), 0755) == 0;
}

TCheckedFile::~TCheckedFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool TCheckedFile::Fail() {
    lastError_ = errno;
    return false;
}

bool TCheckedFile::Create(const std::string& fileName) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return Fail();
    lastError_ = 0;
    return true;
}

bool TCheckedFile::Write(std::string_view bytes) {
    if (fd_ < 0) {
        errno = EBADF;
        return Fail();
    }
    const auto size = static_cast<int64_t>(bytes.size());
    int error = 0;
    if (WriteFully(fd_, bytes.data(), size, error) == size) return true;
    errno = error;
    return Fail();
}

bool TCheckedFile::Flush() {
    return ::fsync(fd_) == 0 || Fail();
}

bool TCheckedFile::Close() {
    const int fd = fd_;
    fd_ = -1;
    // The descriptor is gone after close() even when it reports an error, so never retry.
    return ::close(fd) == 0 || Fail();
}

void WriteFileChecked(const std::string& fileName, std::string_view bytes) {
    TCheckedFile f;
    if (!f.Create(fileName) || !f.Write(bytes) || !f.Close()) f.RaiseError();
}

// ---- Files that replace another only when complete -----------------------------------------

namespace {

constexpr int64_t kWritebackStep = 8 << 20;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

// A fresh ".NAME.XXXXXX" name beside target (not created).
std::string HiddenSiblingName(const std::string& folder, const std::string& target,
                              unsigned attempt) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t seed =
        static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        attempt * 0xBF58476D1CE4E5B9ull;
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        suffix += kLetters[(seed >> 33) % (sizeof kLetters - 1)];
    }
    return folder + "/." + BaseNameOf(target) + "." + suffix;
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
    folder_ = FolderOf(target);
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    fd_ = ::open(folder_.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (unsigned attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
            tempName_ = HiddenSiblingName(folder_, target, attempt);
            fd_ = ::open(tempName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0 && errno != EEXIST) break;
        }
        if (fd_ >= 0)
            tempMark_.Set(tempName_);
        else
            tempName_.clear();
    }
    if (fd_ < 0) return Fail();
    // The archive keeps who may read it; an owner we cannot give away stays ours.
    if (replacing) {
        const bool ownerKept = ::fchown(fd_, old.st_uid, old.st_gid) == 0;
        const bool modeKept = ::fchmod(fd_, old.st_mode & 07777) == 0;
        (void)ownerKept;
        (void)modeKept;
    }
    return true;
}

bool TReplacementFile::LinkUnnamed(std::string& linked) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        linked = HiddenSiblingName(folder_, target_, attempt);
        tempMark_.Set(linked);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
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
    if (::fsync(fd_) != 0 && errno != EINVAL) return Fail();
    std::string named = tempName_;
    if (named.empty() && !LinkUnnamed(named)) return false;
    if (::rename(named.c_str(), target_.c_str()) != 0) {
        Fail();
        ::unlink(named.c_str());
        tempMark_.Clear();
        tempName_.clear();
        errno = lastError_;
        return false;
    }
    tempMark_.Clear();
    tempName_.clear();
    committed_ = true;
    // The rename is durable only once the folder is; the data is in place either way.
    if (!SyncFolder(folder_)) return Fail();
    return true;
}

void TReplacementFile::Discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // A committed file has no temporary name left; anything else goes.
    if (!tempName_.empty()) {
        ::unlink(tempName_.c_str());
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
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int64_t TReplacementFile::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(fd_, offset, whence);
    if (at < 0) Fail();
    return at;
}

void TReplacementFile::SetSize(int64_t newSize) {
    if (::ftruncate(fd_, newSize) != 0) {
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
        // The kernel moves the bytes (or shares the blocks) without a trip through us.
        while (left > 0) {
            const ssize_t n =
                ::copy_file_range(in, nullptr, out, nullptr,
                                  static_cast<size_t>(std::min<int64_t>(left, kWritebackStep)), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            left -= n;
            if (replacement) replacement->NoteWritten(n);
        }
        // Whatever stopped the kernel's copy, the plain copy goes on from there and a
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
