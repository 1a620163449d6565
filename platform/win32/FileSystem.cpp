/*
 * Wraps Windows file and system calls for the platform layer: attribute bits, last-write age, the
 * temp folder and new temp files, free space, physical memory, the drive type, file size and
 * renaming. Paths go to the wide-character API through win32::WidePath or win32::Widen. Failure
 * comes back as -1, false, 0 or an empty string, depending on the function. Where a call is made
 * only on failure, win32::FailFromLastError supplies the result. The size and age functions share
 * AttributeData, a single GetFileAttributesExW query.
 */
#include "platform/FileSystem.h"
#include "platform/SystemCalls.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>

#include "platform/Paths.h"
#include "platform/win32/WinApi.h"

namespace {

// These four bits are the only ones read back or changed; other bits the system keeps on a file
// are left as they are.
constexpr uint32_t kKeptAttributes = faReadOnly | faHidden | faSysFile | faArchive;

// 100-nanosecond steps from 1601 to 1970.
constexpr int64_t kUnixEpochInFileTime = 116444736000000000LL;

std::time_t TimeFromFileTime(const FILETIME& ft) {
    // Joins the two 32-bit halves into one count of 100-ns ticks, then subtracts the 1970 offset.
    // Dividing by 10,000,000 gives whole seconds, so kUnixEpochInFileTime + 10,000,000 ticks gives
    // 1.
    const int64_t ticks = static_cast<int64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
    return static_cast<std::time_t>((ticks - kUnixEpochInFileTime) / 10000000);
}

// True when the query succeeds; otherwise the result is whatever win32::FailFromLastError returns,
// and it is called only then.
bool AttributeData(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    return GetFileAttributesExW(win32::WidePath(path).c_str(), GetFileExInfoStandard, &data) ||
           win32::FailFromLastError();
}

} // namespace

int32_t FileGetAttr(const std::string& path) {
    const uint32_t attr = win32::Attributes(path);
    // -1 when the attributes cannot be read; otherwise a non-negative mask of the kept bits plus
    // faDirectory.
    if (attr == win32::kNoAttributes) return -1;
    return static_cast<int32_t>(attr & (kKeptAttributes | faDirectory));
}

bool FileSetAttr(const std::string& path, uint32_t attr) {
    const uint32_t now = win32::Attributes(path);
    if (now == win32::kNoAttributes) return false;
    // Bits outside the kept set stay as they are, and the kept ones come from attr. For example,
    // now = faDirectory|faReadOnly and attr = faHidden gives faDirectory|faHidden. No call is made
    // when nothing changes, and an empty mask is sent as FILE_ATTRIBUTE_NORMAL.
    const uint32_t wanted = (now & ~kKeptAttributes) | (attr & kKeptAttributes);
    return wanted == now ||
           win32::SetAttributes(path, wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted);
}

bool LocalTimeOf(std::time_t t, std::tm& tm) {
    // Negative times are refused before localtime_s is reached.
    return t >= 0 && ::localtime_s(&tm, &t) == 0;
}

int64_t FileAge(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!AttributeData(path, data)) return -1;
    // The last-write time becomes Unix seconds and is then packed by DateTimeToDosDateTime; -1
    // when the attributes cannot be read.
    return DateTimeToDosDateTime(TimeFromFileTime(data.ftLastWriteTime));
}

std::string SystemTempDir() {
    wchar_t buffer[MAX_PATH + 2];
    // GetTempPathW returns the length without the terminator when the path fits, or a larger
    // required size when it does not. Only 1 to MAX_PATH + 1 is accepted; anything else falls back
    // to C:\.
    const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
    std::string dir = n > 0 && n <= MAX_PATH + 1 ? win32::Narrow({buffer, n}) : "C:\\";
    // Guarantees a trailing delimiter so callers can append a file name directly.
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    return dir;
}

std::string CreateTempFile(const std::string& dir, const std::string& prefix) {
    std::string folder = dir.empty() ? SystemTempDir() : dir;
    if (folder.back() != '/' && folder.back() != '\\') folder += '\\';
    // Up to 100 random names are tried. O_EXCL makes a taken name fail with EEXIST, and only that
    // error leads to another try.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = folder + prefix + win32::RandomSuffix();
        const int fd = win32::OpenFd(name, O_RDWR | O_CREAT | O_EXCL);
        if (fd >= 0) {
            ::_close(fd);
            // The descriptor is closed and the empty file stays on disk; the caller gets only its
            // name.
            return name;
        }
        if (errno != EEXIST) break;
    }
    return {};
}

int64_t DiskFreeSpace(const std::string& path) {
    ULARGE_INTEGER available{};
    if (GetDiskFreeSpaceExW(win32::WidePath(path).c_str(), &available, nullptr, nullptr))
        return static_cast<int64_t>(available.QuadPart);
    // A volume file that does not exist yet: ask its folder, with its delimiter, which a share's
    // root needs.
    const size_t slash = LastPathDelimiter(path);
    // Keeps the delimiter: "D:\vol\a.001" is asked about as "D:\vol\". A name with no delimiter is
    // asked about ".".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (!GetDiskFreeSpaceExW(win32::WidePath(folder).c_str(), &available, nullptr, nullptr))
        return -1;
    return static_cast<int64_t>(available.QuadPart);
}

int64_t AvailablePhysicalMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    // 0, not -1, when the call fails.
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return static_cast<int64_t>(status.ullAvailPhys);
}

bool IsRemovableDrive(const std::string& path) {
    wchar_t root[MAX_PATH];
    // GetVolumePathNameW gives the volume's mount point, which is what GetDriveTypeW is then asked
    // about.
    if (!GetVolumePathNameW(win32::Widen(path).c_str(), root, MAX_PATH)) return false;
    return GetDriveTypeW(root) == DRIVE_REMOVABLE;
}

int64_t FileSizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!AttributeData(path, data)) return -1;
    // Joins the high and low 32-bit halves of the size.
    return static_cast<int64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

bool RenameFile(const std::string& oldName, const std::string& newName) {
    // MOVEFILE_REPLACE_EXISTING lets an existing newName be overwritten by the move.
    return MoveFileExW(win32::WidePath(oldName).c_str(), win32::WidePath(newName).c_str(),
                       MOVEFILE_REPLACE_EXISTING) ||
           win32::FailFromLastError();
}
