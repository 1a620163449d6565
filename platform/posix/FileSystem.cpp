/*
 * Maps DOS-style file attributes, file ages, temporary files, free space and memory queries onto
 * stat, statvfs, mkstemp, sysconf and rename. The attributes live only in permission bits: a file
 * is read-only exactly when no one has write permission. Failures come back as -1, false or an
 * empty string.
 */
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/SystemCalls.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// Write permission for anyone: without it a file is read-only.
constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

bool ChangeMode(const std::string& path, mode_t mode) {
    return ::chmod(path.c_str(), mode) == 0;
}

} // namespace

// stat follows links; a folder reports faDirectory and anything else faArchive, with faReadOnly
// added when none of the three write bits is set.
int32_t FileGetAttr(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    int32_t attr = S_ISDIR(st.st_mode) ? faDirectory : faArchive;
    if ((st.st_mode & kAnyWrite) == 0) attr |= faReadOnly;
    return attr;
}

bool FileSetAttr(const std::string& path, uint32_t attr) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const mode_t mode = st.st_mode & 07777;
    // Setting read-only clears all three write bits, while clearing it adds back only the owner's
    // bit, so 0644 becomes 0444 and 0444 becomes 0644; no chmod is made when the file is already
    // in the wanted state.
    if (attr & faReadOnly) return (mode & kAnyWrite) == 0 || ChangeMode(path, mode & ~kAnyWrite);
    return (mode & kAnyWrite) != 0 || ChangeMode(path, mode | S_IWUSR);
}

bool LocalTimeOf(std::time_t t, std::tm& tm) {
    return ::localtime_r(&t, &tm) != nullptr;
}

int64_t FileAge(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    // Converts the modification time to the DOS date-time form, or returns -1 when stat fails.
    return DateTimeToDosDateTime(st.st_mtime);
}

std::string SystemTempDir() {
    const char* env = std::getenv("TMPDIR");
    // TMPDIR is used unless it is unset or empty, and the result always ends in a slash.
    std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
    if (dir.back() != '/') dir += '/';
    return dir;
}

std::string CreateTempFile(const std::string& dir, const std::string& prefix) {
    std::string folder = dir.empty() ? SystemTempDir() : dir;
    if (folder.back() != '/') folder += '/';
    std::string pattern = folder + prefix + "XXXXXX";
    // mkstemp overwrites the six X characters in place, so it needs a writable NUL-terminated copy
    // of the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return {};
    ::close(fd);
    return name.data();
}

int64_t DiskFreeSpace(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) {
        // A volume file that does not exist yet: ask its folder.
        if (::statvfs(ParentFolder(path).c_str(), &vfs) != 0) return -1;
    }
    // f_bavail counts the blocks free to unprivileged users and f_frsize gives their size in
    // bytes.
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

int64_t AvailablePhysicalMemory() {
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // Returns 0 when sysconf cannot report either value.
    if (pages < 0 || pageSize < 0) return 0;
    return static_cast<int64_t>(pages) * pageSize;
}

bool IsRemovableDrive(const std::string&) {
    return false;
}

int64_t FileSizeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_size;
}

bool RenameFile(const std::string& oldName, const std::string& newName) {
    // On POSIX, std::rename replaces an existing newName.
    return std::rename(oldName.c_str(), newName.c_str()) == 0;
}
