/*
 * Wraps POSIX stat, directory, link, time, mode and temporary-file calls in small functions that
 * return a bool, a descriptor or a string, and on failure mostly leave errno as the failing call
 * set it. The path, link and descriptor status queries all pass their struct stat through
 * FillStatus, so they fill the same TFileStatus fields the same way. FileCreationMask works out
 * its answer on the first call and keeps it in a function-local static. OpenUnnamedFile and
 * LinkUnnamedFile work as a pair: the first gives a descriptor for a file with no name, and the
 * second later gives that file a name through /proc/self/fd.
 */
#include "platform/FileStatus.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies one struct stat into a TFileStatus, with the times split into seconds and nanoseconds
// except the change time, which is kept as a single count.
void FillStatus(const struct stat& st, TFileStatus& status) {
    // Link can only come out of an lstat result, because stat and fstat resolve a link before
    // reporting.
    status.Kind = S_ISREG(st.st_mode)   ? TFileKind::File
                  : S_ISDIR(st.st_mode) ? TFileKind::Folder
                  : S_ISLNK(st.st_mode) ? TFileKind::Link
                                        : TFileKind::Other;
    status.Size = static_cast<int64_t>(st.st_size);
    // Only the permission, setuid, setgid and sticky bits are kept, and the file-type bits are
    // dropped because Kind already records them.
    status.Mode = static_cast<uint32_t>(st.st_mode & 07777);
    status.Modified = st.st_mtim.tv_sec;
    status.ModifiedNanoseconds = static_cast<int32_t>(st.st_mtim.tv_nsec);
    status.Accessed = st.st_atim.tv_sec;
    status.AccessedNanoseconds = static_cast<int32_t>(st.st_atim.tv_nsec);
    // Seconds and nanoseconds are folded into one count, so a change time of 2 s plus 5 ns gives
    // 2000000005.
    status.ChangedNanoseconds =
        static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    status.Device = static_cast<uint64_t>(st.st_dev);
    status.FileId = static_cast<uint64_t>(st.st_ino);
    status.LinkCount = static_cast<uint32_t>(st.st_nlink);
}

} // namespace

bool GetFileStatus(const std::string& path, TFileStatus& status, bool followLinks) {
    struct stat st {};
    // followLinks chooses between stat, which reports on a link's target, and lstat, which reports
    // on the link itself; status is left untouched on failure.
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return false;
    FillStatus(st, status);
    return true;
}

bool GetHandleStatus(int fd, TFileStatus& status) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    FillStatus(st, status);
    return true;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    // lstat is used, so a dangling link still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

bool ListFolder(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    // closedir is the deleter, so the directory is closed on every return.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) return false;
    // readdir returns null both at the end and on an error, and it sets errno only for the error,
    // so errno is cleared here and checked once the loop ends; on false, names may hold a partial
    // list.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return errno == 0;
}

std::string CurrentFolder() {
    // Starts at 4096 bytes and doubles on each ERANGE, and any other error gives an empty string.
    std::string buffer(4096, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    // getcwd writes a NUL-terminated string, so cutting at the first NUL drops the unused tail of
    // the buffer.
    buffer.resize(buffer.find('\0'));
    return buffer;
}

std::string ResolvedPath(const std::string& path) {
    char buffer[PATH_MAX];
    // realpath resolves links and "." and ".." parts, and it needs every part of the path to
    // exist; an empty string means it failed.
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool RemoveDir(const std::string& path) {
    return ::rmdir(path.c_str()) == 0;
}

bool ReadSymbolicLink(const std::string& path, std::string& target) {
    std::string buffer(PATH_MAX, '\0');
    // readlink neither NUL-terminates nor reports truncation.
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    // A result that fills the whole buffer cannot be told apart from a truncated one, so it is
    // treated as too long.
    if (static_cast<size_t>(n) >= buffer.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    buffer.resize(static_cast<size_t>(n));
    target = std::move(buffer);
    return true;
}

bool MakeSymbolicLink(const std::string& target, const std::string& path) {
    return ::symlink(target.c_str(), path.c_str()) == 0;
}

bool SetFileTimes(const std::string& path, std::time_t modified, bool followLinks) {
    // Index 0 is the access time and index 1 the modification time, and both are set to modified
    // in whole seconds.
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetHandleTimes(int fd, std::time_t modified) {
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    return ::futimens(fd, times) == 0;
}

bool SetFileMode(const std::string& path, uint32_t mode) {
    // Masking to 07777 keeps file-type bits, for example from a TFileStatus.Mode, out of chmod.
    return ::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0;
}

bool SetHandleMode(int fd, uint32_t mode) {
    return ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0;
}

uint32_t FileCreationMask() {
    // Read from /proc where the kernel tells it: setting the umask to read it would race with
    // other threads creating files.
    static const uint32_t mask = [] {
        // The "Umask:" line is parsed as octal, and when the file cannot be opened or has no such
        // line, the mask is read by setting it to 022 and restoring it at once; umask changes made
        // after the first call are not seen.
        if (FILE* status = std::fopen("/proc/self/status", "r")) {
            char line[256];
            unsigned value = 0;
            bool found = false;
            while (!found && std::fgets(line, sizeof line, status))
                found = std::sscanf(line, "Umask: %o", &value) == 1;
            std::fclose(status);
            if (found) return static_cast<uint32_t>(value);
        }
        const mode_t old = ::umask(022);
        ::umask(old);
        return static_cast<uint32_t>(old);
    }();
    return mask;
}

int OpenUnnamedFile(const std::string& folder) {
#ifdef O_TMPFILE
    // Creates a write-only file with no name in folder, where an empty folder means the current
    // one; builds without O_TMPFILE always fail with EOPNOTSUPP.
    return ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#else
    (void)folder;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

bool LinkUnnamedFile(int fd, const std::string& path) {
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    // AT_SYMLINK_FOLLOW makes linkat resolve the /proc link to the open file itself, so the file
    // gains the name path; this fails if path already exists.
    return ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Tries an unnamed read-write O_TMPFILE file first, and if that is missing or refused, falls back
// to a named mkostemp file.
int OpenScratchFile(const std::string& folder) {
    const std::string where = folder.empty() ? std::string(".") : folder;
#ifdef O_TMPFILE
    const int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string name = where + "/.twk-spill-XXXXXX";
    const int fd2 = ::mkostemp(name.data(), O_CLOEXEC);
    // The name is removed only after the file was created, so the fallback file likewise has no
    // name and disappears when the descriptor is closed.
    if (fd2 >= 0) ::unlink(name.c_str());
    return fd2;
}
