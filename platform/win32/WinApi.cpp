/*
 * Converts text between UTF-8 and the UTF-16 that the wide Win32 API takes, and shapes paths for
 * that API, giving long ones the "\\?\" form. It also wraps file calls so that a failure shows up
 * in errno as a POSIX code. Each helper that takes a path passes it through WidePath. On failure
 * it maps the system error through ErrnoFromError, either directly or by way of FailFromLastError.
 * OpenFd and MoveReplacing also turn a folder refused as access denied into EISDIR. RandomSuffix
 * keeps one generator for each thread.
 */
#include "platform/win32/WinApi.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <random>

namespace win32 {

// Works in two passes: the first call asks only for the length in UTF-16 units, and the second
// converts into a string of exactly that length. Empty input returns before either call.
std::wstring Widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
    return wide;
}

// Mirrors Widen in the other direction: a sizing pass, then a conversion into a string of exactly
// the reported byte count.
std::string Narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::wstring Composed(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    // The estimate may be short: the system then says how much it needs.
    int n = NormalizeString(NormalizationC, wide.data(), size, nullptr, 0);
    // Tries up to four times. n is the buffer size to offer, and the loop ends as soon as a call
    // writes text or fails for any reason other than a short buffer.
    for (int tries = 0; n > 0 && tries < 4; ++tries) {
        std::wstring out(static_cast<size_t>(n), L'\0');
        const int written = NormalizeString(NormalizationC, wide.data(), size, out.data(), n);
        if (written > 0) {
            out.resize(static_cast<size_t>(written));
            return out;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        // After a short buffer the call returns its new estimate as a negative number, so a result
        // of -12 means the next try uses 12 units.
        n = -written;
    }
    // Reached when the size query gave zero or less, an error other than a short buffer occurred,
    // or four tries fell short. The input then comes back unchanged.
    return std::wstring(wide);
}

std::wstring WidePath(std::string_view path) {
    std::wstring wide = Widen(path);
    // Matches "\\?\" and "\\.\" with either separator in any of the three slash positions, so
    // "//?/C:/x" also counts.
    const bool verbatim = wide.size() >= 4 && (wide[0] == L'\\' || wide[0] == L'/') &&
                          (wide[1] == L'\\' || wide[1] == L'/') &&
                          (wide[2] == L'?' || wide[2] == L'.') &&
                          (wide[3] == L'\\' || wide[3] == L'/');
    // Room for the 8.3 name a folder must be able to hold (CreateDirectoryW's own limit).
    constexpr size_t kRoomyLength = MAX_PATH - 12;
    // Rooted means a drive letter followed by a separator ("C:\", "C:/") or two leading separators
    // (a UNC share). "C:x" and "\x" are not rooted, because they depend on the current drive or
    // folder.
    const bool rooted =
        wide.size() >= 3 &&
        ((wide[1] == L':' && (wide[2] == L'\\' || wide[2] == L'/')) ||
         ((wide[0] == L'\\' || wide[0] == L'/') && (wide[1] == L'\\' || wide[1] == L'/')));
    // A short rooted path returns untouched with its '/' kept, since the system accepts both
    // separators there. For example, "C:/a/b" (6 units) comes back as it is.
    if (!verbatim && rooted && wide.size() < kRoomyLength) return wide;
    if (verbatim) {
        for (wchar_t& c : wide)
            if (c == L'/') c = L'\\';
        return wide;
    }
    // The system resolves "." and ".." and the current folder; "\\?\" names skip that step.
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    // If either call fails, or the second reports a size that no longer fits the buffer, the path
    // goes on as given and the system call reports any problem itself.
    if (n == 0) return wide;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) return wide;
    full.resize(got);
    // A relative path that fits stays as given ("nul" and the like keep their meaning).
    if (full.size() < kRoomyLength) return wide;
    // A full drive path gets the verbatim prefix, so "C:\very\long\..." becomes
    // "\\?\C:\very\long\...".
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    // A full UNC path "\\server\share\..." drops its two leading separators and becomes
    // "\\?\UNC\server\share\...".
    if (full.size() >= 3 && full[0] == L'\\' && full[1] == L'\\' && full[2] != L'?' &&
        full[2] != L'.')
        return L"\\\\?\\UNC\\" + full.substr(2);
    // Anything else, such as a device path the resolution produced, is returned in full without a
    // prefix.
    return full;
}

// Several Win32 codes can fold into one errno. Any code not listed becomes EIO, so callers always
// get a defined value.
int ErrnoFromError(unsigned long error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    // Removing a folder that is some process's current folder is reported as a permission failure.
    case ERROR_CURRENT_DIRECTORY:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    default:
        return EIO;
    }
}

// Reads GetLastError first, before any other call can overwrite it.
bool FailFromLastError() {
    errno = ErrnoFromError(GetLastError());
    return false;
}

int OpenFd(const std::string& path, int flags) {
    DWORD access = GENERIC_READ;
    // O_RDONLY is zero, so read access stays the default when neither write mode is set.
    if ((flags & O_ACCMODE) == O_WRONLY) access = GENERIC_WRITE;
    if ((flags & O_ACCMODE) == O_RDWR) access = GENERIC_READ | GENERIC_WRITE;
    // Without the right to write elsewhere, every write lands at the end as one piece.
    if (flags & O_APPEND) access = FILE_APPEND_DATA | SYNCHRONIZE;
    DWORD disposition = OPEN_EXISTING;
    // The order matters: O_EXCL only has meaning with O_CREAT, and CREATE_NEW then fails on an
    // existing file, which maps to EEXIST.
    if ((flags & O_CREAT) && (flags & O_EXCL))
        disposition = CREATE_NEW;
    else if ((flags & O_CREAT) && (flags & O_TRUNC))
        disposition = CREATE_ALWAYS;
    else if (flags & O_CREAT)
        disposition = OPEN_ALWAYS;
    else if (flags & O_TRUNC)
        disposition = TRUNCATE_EXISTING;
    const HANDLE h = CreateFileW(WidePath(path).c_str(), access,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // The attribute query runs only after the error code is saved, because it resets the last
        // error.
        const DWORD attr = GetFileAttributesW(WidePath(path).c_str());
        // A folder is refused as access denied here; callers know that case by its own name.
        const bool folder = attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
        errno = error == ERROR_ACCESS_DENIED && folder ? EISDIR : ErrnoFromError(error);
        return -1;
    }
    const int crtFlags = (flags & O_ACCMODE) == O_RDONLY ? O_RDONLY : 0; // binary by default
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crtFlags);
    // The descriptor did not take ownership of the handle, so the handle is closed here. errno is
    // saved first because CloseHandle may change it.
    if (fd < 0) {
        const int saved = errno;
        CloseHandle(h);
        errno = saved;
    }
    return fd;
}

bool FlushFd(int fd) {
    // A descriptor the C runtime does not know yields INVALID_HANDLE_VALUE, which is reported as
    // EBADF rather than as a system error.
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    return FlushFileBuffers(h) || FailFromLastError();
}

bool MoveReplacing(const std::string& from, const std::string& to) {
    // The target is widened once, so the same form is used both for the move and for the folder
    // check that follows a failure.
    const std::wstring target = WidePath(to);
    if (MoveFileExW(WidePath(from).c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    const DWORD error = GetLastError();
    // The last error is saved first, because the attribute query overwrites it.
    const DWORD attr = GetFileAttributesW(target.c_str());
    // A folder in the way is refused as access denied; callers know that case by its own name.
    const bool folder = attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
    errno = error == ERROR_ACCESS_DENIED && folder ? EISDIR : ErrnoFromError(error);
    return false;
}

// On failure the result is INVALID_FILE_ATTRIBUTES, the same value as kNoAttributes, with errno
// set alongside it.
uint32_t Attributes(const std::string& path) {
    const DWORD attr = GetFileAttributesW(WidePath(path).c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) FailFromLastError();
    return attr;
}

bool SetAttributes(const std::string& path, uint32_t attributes) {
    return SetFileAttributesW(WidePath(path).c_str(), attributes) || FailFromLastError();
}

bool MakeFolder(const std::string& path) {
    return CreateDirectoryW(WidePath(path).c_str(), nullptr) || FailFromLastError();
}

bool RemoveFile(const std::string& path) {
    return DeleteFileW(WidePath(path).c_str()) || FailFromLastError();
}

bool RemoveFolder(const std::string& path) {
    return RemoveDirectoryW(WidePath(path).c_str()) || FailFromLastError();
}

std::string RandomSuffix() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // One engine per thread, seeded from random_device mixed with the process id in the high 32
    // bits and the tick count. Threads and processes started at the same moment therefore draw
    // different sequences.
    thread_local std::mt19937_64 engine{std::random_device{}() ^
                                        (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^
                                        GetTickCount64()};
    std::string suffix;
    for (int i = 0; i < 6; ++i)
        suffix += kLetters[engine() % (sizeof kLetters - 1)];
    return suffix;
}

} // namespace win32
