#include "platform/FileSystem.h"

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

// MS-DOS years count from 1980 in seven bits; struct tm's from 1900.
constexpr int kDosEpochTmYear = 80;
constexpr int kDosLastYear = 127;

// An MS-DOS date-time: year since 1980 (7 bits), month (4), day (5) in the high half; hour
// (5), minute (6) and seconds in two-second steps (5) in the low half.
uint32_t PackDosDateTime(int dosYear, int month, int day, int hour, int minute, int second) {
    const auto date = static_cast<uint32_t>(dosYear << 9 | month << 5 | day);
    const auto time = static_cast<uint32_t>(hour << 11 | minute << 5 | second / 2);
    return date << 16 | time;
}

bool ChangeMode(const std::string& path, mode_t mode) {
    return ::chmod(path.c_str(), mode) == 0;
}

} // namespace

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
    if (attr & faReadOnly) return (mode & kAnyWrite) == 0 || ChangeMode(path, mode & ~kAnyWrite);
    return (mode & kAnyWrite) != 0 || ChangeMode(path, mode | S_IWUSR);
}

uint32_t DateTimeToDosDateTime(std::time_t t) {
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr || tm.tm_year < kDosEpochTmYear)
        return PackDosDateTime(0, 1, 1, 0, 0, 0);
    if (tm.tm_year > kDosEpochTmYear + kDosLastYear)
        return PackDosDateTime(kDosLastYear, 12, 31, 23, 59, 58);
    return PackDosDateTime(tm.tm_year - kDosEpochTmYear, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                           tm.tm_min, tm.tm_sec);
}

std::time_t DosDateTimeToDateTime(uint32_t dosDateTime) {
    const uint32_t date = dosDateTime >> 16, time = static_cast<uint16_t>(dosDateTime);
    std::tm tm{};
    tm.tm_year = static_cast<int>(date >> 9) + kDosEpochTmYear;
    tm.tm_mon = static_cast<int>((date >> 5) & 15) - 1;
    tm.tm_mday = static_cast<int>(date & 31);
    tm.tm_hour = static_cast<int>(time >> 11);
    tm.tm_min = static_cast<int>((time >> 5) & 63);
    tm.tm_sec = static_cast<int>(time & 31) * 2;
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 59)
        return -1;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

int64_t FileAge(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return DateTimeToDosDateTime(st.st_mtime);
}

std::string SystemTempDir() {
    const char* env = std::getenv("TMPDIR");
    std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
    if (dir.back() != '/') dir += '/';
    return dir;
}

std::string CreateTempFile(const std::string& dir, const std::string& prefix) {
    std::string folder = dir.empty() ? SystemTempDir() : dir;
    if (folder.back() != '/') folder += '/';
    std::string pattern = folder + prefix + "XXXXXX";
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
        const size_t slash = path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
        if (::statvfs(folder.c_str(), &vfs) != 0) return -1;
    }
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

int64_t AvailablePhysicalMemory() {
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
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
    return std::rename(oldName.c_str(), newName.c_str()) == 0;
}
