/*
 * Implements file status and file metadata with Win32 handles. A path is opened with CreateFileW
 * using backup semantics so that folders open too, and GetFileInformationByHandle then fills a
 * TFileStatus. Windows times become seconds and nanoseconds since 1970, and the read-only
 * attribute maps onto Unix-like modes. Symbolic links can be neither read nor made, unnamed files
 * are not supported, and scratch files are hidden files that are deleted on close.
 */
#include "platform/FileStatus.h"
#include "platform/FileHandles.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>

#include "platform/win32/WinApi.h"

namespace {

// 100-nanosecond steps from 1601 to 1970.
constexpr int64_t kUnixEpochInFileTime = 116444736000000000LL;

// The two 32-bit halves form one count, which is shifted so that zero is 1970. Times before 1970
// come out negative.
int64_t TicksOf(const FILETIME& ft) {
    return (static_cast<int64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) -
           kUnixEpochInFileTime;
}

int64_t TicksOf(const LARGE_INTEGER& time) {
    return time.QuadPart - kUnixEpochInFileTime;
}

// Seconds and nanoseconds since 1970, rounded down for times before it too.
void SplitTicks(int64_t ticks, std::time_t& seconds, int32_t& nanoseconds) {
    // For -15,000,000 ticks (1.5 s before 1970), division gives -1 with a remainder of -5,000,000.
    // The adjustment turns that into -2 s and 5,000,000 ticks, which is 500,000,000 ns.
    int64_t s = ticks / 10000000;
    int64_t rest = ticks % 10000000;
    if (rest < 0) {
        --s;
        rest += 10000000;
    }
    seconds = static_cast<std::time_t>(s);
    nanoseconds = static_cast<int32_t>(rest * 100);
}

FILETIME FileTimeOf(std::time_t t) {
    // This reverses TicksOf for whole seconds, so the sub-second part is always zero. The 64-bit
    // value is then split into its low and high halves.
    const int64_t ticks = static_cast<int64_t>(t) * 10000000 + kUnixEpochInFileTime;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return ft;
}

HANDLE HandleOf(int fd) {
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    // Callers test for INVALID_HANDLE_VALUE; errno is set here so they need not set it themselves.
    if (h == INVALID_HANDLE_VALUE) errno = EBADF;
    return h;
}

// A handle for examining or changing what path names; folders included.
HANDLE OpenForAttributes(const std::string& path, DWORD access, bool followLinks) {
    // Sharing every access keeps this open from blocking other users of the file. Backup semantics
    // let a folder be opened. FILE_FLAG_OPEN_REPARSE_POINT opens the link itself instead of its
    // target.
    const HANDLE h = CreateFileW(
        win32::WidePath(path).c_str(), access,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (h == INVALID_HANDLE_VALUE) win32::FailFromLastError();
    return h;
}

// A link is told apart only when the handle was opened on the link itself.
bool StatusOfHandle(HANDLE h, TFileStatus& status, bool onLink) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return win32::FailFromLastError();
    FILE_BASIC_INFO basic{};
    const bool haveBasic =
        GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) != 0;
    const DWORD attr = info.dwFileAttributes;
    // Link is chosen only when the handle was opened on the link and the reparse attribute is set.
    // Otherwise the directory attribute decides between Folder and File.
    status.Kind = onLink && (attr & FILE_ATTRIBUTE_REPARSE_POINT) ? TFileKind::Link
                  : (attr & FILE_ATTRIBUTE_DIRECTORY)             ? TFileKind::Folder
                                                                  : TFileKind::File;
    // Other reparse points (deduplicated or cloud files...) are plain files and folders.
    if (status.Kind == TFileKind::Link) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        // If the tag query fails, the kind stays Link.
        if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
            tag.ReparseTag != IO_REPARSE_TAG_SYMLINK &&
            tag.ReparseTag != IO_REPARSE_TAG_MOUNT_POINT)
            status.Kind = (attr & FILE_ATTRIBUTE_DIRECTORY) ? TFileKind::Folder : TFileKind::File;
    }
    // A folder reports size 0. A file's size joins the high and low halves.
    status.Size = status.Kind == TFileKind::Folder
                      ? 0
                      : static_cast<int64_t>(static_cast<uint64_t>(info.nFileSizeHigh) << 32 |
                                             info.nFileSizeLow);
    // Only the read-only attribute carries over: a read-only file gets 0444, any other file 0666,
    // and a folder 0777.
    status.Mode = status.Kind == TFileKind::Folder   ? 0777
                  : (attr & FILE_ATTRIBUTE_READONLY) ? 0444
                                                     : 0666;
    SplitTicks(TicksOf(info.ftLastWriteTime), status.Modified, status.ModifiedNanoseconds);
    SplitTicks(TicksOf(info.ftLastAccessTime), status.Accessed, status.AccessedNanoseconds);
    // This field holds the whole time in nanoseconds since 1970, not a split value. It falls back
    // to the last write time when FileBasicInfo cannot be read.
    status.ChangedNanoseconds =
        (haveBasic ? TicksOf(basic.ChangeTime) : TicksOf(info.ftLastWriteTime)) * 100;
    // The volume serial number and the 64-bit file index are copied as the device and file id.
    status.Device = info.dwVolumeSerialNumber;
    status.FileId = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    status.LinkCount = info.nNumberOfLinks;
    return true;
}

} // namespace

bool GetFileStatus(const std::string& path, TFileStatus& status, bool followLinks) {
    const HANDLE h = OpenForAttributes(path, FILE_READ_ATTRIBUTES, followLinks);
    if (h == INVALID_HANDLE_VALUE) return false;
    // A link is reported only when links are not followed, because only then was the handle opened
    // on the link.
    const bool ok = StatusOfHandle(h, status, !followLinks);
    CloseHandle(h);
    return ok;
}

bool GetHandleStatus(int fd, TFileStatus& status) {
    const HANDLE h = HandleOf(fd);
    // The descriptor owns the handle, so it is not closed here. A descriptor never reports Link.
    return h != INVALID_HANDLE_VALUE && StatusOfHandle(h, status, false);
}

bool PathExists(const std::string& path) {
    return win32::Attributes(path) != win32::kNoAttributes;
}

bool ListFolder(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    std::wstring pattern = win32::WidePath(path);
    // A separator is added before the wildcard, so "C:\data" becomes "C:\data\*".
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    const HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        // An empty drive root has no entries at all, not even "." and "..".
        return GetLastError() == ERROR_FILE_NOT_FOUND || win32::FailFromLastError();
    }
    do {
        const std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(win32::Narrow(name));
    } while (FindNextFileW(find, &data));
    // The error is read before FindClose, which could change it. Only ERROR_NO_MORE_FILES is a
    // normal end of the listing.
    const DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) return win32::FailFromLastError();
    return true;
}

std::string CurrentFolder() {
    // With a zero-size buffer, the call returns the size needed including the terminator. The
    // second call returns the length without it, so got >= n means the folder changed between the
    // calls, and an empty string is returned.
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return {};
    std::wstring buffer(n, L'\0');
    const DWORD got = GetCurrentDirectoryW(n, buffer.data());
    if (got == 0 || got >= n) return {};
    buffer.resize(got);
    // A drive root keeps its delimiter ("C:\"); any other folder has none at the end.
    if (buffer.size() > 3 && (buffer.back() == L'\\' || buffer.back() == L'/')) buffer.pop_back();
    return win32::Narrow(buffer);
}

std::string ResolvedPath(const std::string& path) {
    const HANDLE h = OpenForAttributes(path, FILE_READ_ATTRIBUTES, true);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    // A result at least as large as the buffer is the size needed, and the call is repeated with a
    // larger buffer.
    if (n >= buffer.size()) {
        buffer.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    }
    CloseHandle(h);
    if (n == 0 || n >= buffer.size()) {
        win32::FailFromLastError();
        return {};
    }
    buffer.resize(n);
    // "\\?\UNC\server\share" becomes "\\server\share", and "\\?\C:\x" becomes "C:\x".
    if (buffer.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        buffer.replace(0, 8, L"\\\\");
    else if (buffer.compare(0, 4, L"\\\\?\\") == 0)
        buffer.erase(0, 4);
    return win32::Narrow(buffer);
}

bool RemoveDir(const std::string& path) {
    return win32::RemoveFolder(path);
}

bool ReadSymbolicLink(const std::string&, std::string&) {
    errno = ENOSYS;
    return false;
}

bool MakeSymbolicLink(const std::string&, const std::string&) {
    errno = ENOSYS;
    return false;
}

bool SetFileTimes(const std::string& path, std::time_t modified, bool followLinks) {
    const HANDLE h = OpenForAttributes(path, FILE_WRITE_ATTRIBUTES, followLinks);
    if (h == INVALID_HANDLE_VALUE) return false;
    const FILETIME ft = FileTimeOf(modified);
    const bool ok = SetFileTime(h, nullptr, &ft, &ft) || win32::FailFromLastError();
    CloseHandle(h);
    return ok;
}

bool SetHandleTimes(int fd, std::time_t modified) {
    const HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    const FILETIME ft = FileTimeOf(modified);
    return SetFileTime(h, nullptr, &ft, &ft) || win32::FailFromLastError();
}

bool SetFileMode(const std::string& path, uint32_t mode) {
    const uint32_t attr = win32::Attributes(path);
    if (attr == win32::kNoAttributes) return false;
    // Folders have no read-only state here, so they report success unchanged.
    if (attr & win32::kAttrDirectory) return true;
    // Only the write bits matter: any bit of 0222 clears READONLY and none sets it. So 0644 clears
    // it and 0444 sets it. A result with no attributes at all is written as FILE_ATTRIBUTE_NORMAL.
    uint32_t wanted =
        (mode & 0222) ? attr & ~FILE_ATTRIBUTE_READONLY : attr | FILE_ATTRIBUTE_READONLY;
    if (wanted == attr) return true;
    return win32::SetAttributes(path, wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted);
}

bool SetHandleMode(int fd, uint32_t mode) {
    const HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        return win32::FailFromLastError();
    if (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return true;
    // The same write-bit rule as SetFileMode, applied through the handle's basic information.
    const DWORD wanted = (mode & 0222) ? basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY
                                       : basic.FileAttributes | FILE_ATTRIBUTE_READONLY;
    if (wanted == basic.FileAttributes) return true;
    basic.FileAttributes = wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted;
    // Zero times leave the file's times as they are.
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
    return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) ||
           win32::FailFromLastError();
}

uint32_t FileCreationMask() {
    // No creation mask applies here, so nothing is masked out.
    return 0;
}

int OpenUnnamedFile(const std::string&) {
    errno = EOPNOTSUPP;
    return -1;
}

bool LinkUnnamedFile(int, const std::string&) {
    errno = EOPNOTSUPP;
    return false;
}

int OpenScratchFile(const std::string& folder) {
    // An empty folder means the current folder, and a separator is added when the folder does not
    // end in one.
    std::string where = folder.empty() ? std::string(".\\") : folder;
    if (where.back() != '\\' && where.back() != '/') where += '\\';
    // CREATE_NEW fails on an existing name, so a collision just tries a fresh random suffix. Any
    // other error stops at once. After 100 collisions the call fails with EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = where + ".twk-spill-" + win32::RandomSuffix();
        const HANDLE h = CreateFileW(
            win32::WidePath(name).c_str(), GENERIC_READ | GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            errno = win32::ErrnoFromError(error);
            return -1;
        }
        // On success the descriptor owns the handle; on failure the handle is closed here so it
        // does not leak.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
        if (fd < 0) CloseHandle(h);
        return fd;
    }
    errno = EEXIST;
    return -1;
}

int64_t ReadFileHandleAt(int fd, void* buffer, size_t size, int64_t offset) {
    const HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    // An OVERLAPPED offset makes this a positioned read. The 64-bit offset is split into its two
    // halves.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    constexpr size_t kMaxCall = 1u << 30;
    DWORD got = 0;
    if (!ReadFile(h, buffer, static_cast<DWORD>(size < kMaxCall ? size : kMaxCall), &got, &at)) {
        // Reading at or past the end reports ERROR_HANDLE_EOF, which is returned as 0 bytes read.
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        win32::FailFromLastError();
        return -1;
    }
    return got;
}

void AdviseSequentialRead(int) {}

bool IsTerminalHandle(int fd) {
    // _isatty says yes to every character device, NUL among them: only a console answers.
    DWORD mode = 0;
    // Both must hold: _isatty rules out files and pipes, and GetConsoleMode leaves only a console.
    return ::_isatty(fd) != 0 && GetConsoleMode(HandleOf(fd), &mode);
}

void SetBinaryHandle(int fd) {
    ::_setmode(fd, _O_BINARY);
}
