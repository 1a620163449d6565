/*
 * File-system steps for POSIX: existence checks, deletion, and the parts of writing a replacement
 * file, from an unnamed or randomly named temporary, through the old file's owner and mode, to an
 * atomic rename and a folder flush that makes it last. Failures return false or -1 with errno from
 * the system.
 */
#include "platform/FileOps.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SystemCalls.h"

bool CreateDir(const std::string& path, unsigned mode) {
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

// Refuses a directory with EISDIR; with lstat, a symbolic link to a directory is unlinked as a
// link.
bool DeleteFile(const std::string& fileName) {
    struct stat st {};
    if (::lstat(fileName.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return ::unlink(fileName.c_str()) == 0;
}

// stat follows links, so a link to a regular file counts.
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

// ---- The system's steps of a replacement file ----------------------------------------------

int OpenUnnamedReplacement(const std::string& folder) {
    // O_TMPFILE gives a file with no name in folder; it fails where the file system lacks it.
    return ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
}

// Six characters from 36 letters and digits, seeded from process id, clock and attempt, so each
// retry gives a new name.
std::string TempNameSuffix(unsigned attempt) {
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
    return suffix;
}

// Copies the old file's owner, group and permission bits onto the replacement; a missing old file
// or a refused change leaves the new one as created.
void TakeOwnerAndMode(int fd, const std::string& path) {
    struct stat old {};
    if (::stat(path.c_str(), &old) != 0) return;
    const bool ownerKept = ::fchown(fd, old.st_uid, old.st_gid) == 0;
    const bool modeKept = ::fchmod(fd, old.st_mode & 07777) == 0;
    (void)ownerKept;
    (void)modeKept;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    // Saved so close cannot overwrite the errno of the fsync.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

void StartWriteback(int fd) {
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int64_t CopyInSystem(int in, int out, int64_t count) {
    ssize_t n;
    do {
        n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(count), 0);
    } while (n < 0 && errno == EINTR);
    return n;
}
