#include "platform/FileOps.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool CreateDir(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0;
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
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail();
        if (n == 0) {
            errno = ENOSPC;
            return Fail();
        }
        done += static_cast<size_t>(n);
    }
    return true;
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
