#pragma once
// What the Win32 side of the platform layer shares, kept free of <windows.h> so that it can
// sit beside the platform headers, whose names (DeleteFile, PostMessage, HWND...) the
// system headers take for macros and types of their own.
#include <cstdint>
#include <string>
#include <string_view>

namespace win32 {

// UTF-8 <-> UTF-16 for the wide (W) API; an invalid UTF-8 byte becomes U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);
// The text in its composed form (Unicode NFC): an accent typed or stored apart from its letter
// ("e" + U+0301) joined to it ("\u00E9"), as the 8-bit code pages hold letters. The text as
// it was when the system cannot compose it.
std::wstring Composed(std::wstring_view wide);

// A path for the wide file API: '/' and '\\' both separate. A path as long as MAX_PATH allows
// goes as it is; a longer one becomes its full "\\?\" form (UNC ones "\\?\UNC\..."),
// which lifts the limit. A "\\?\" or "\\.\" path keeps its form, only its '/' turned to '\\'.
std::wstring WidePath(std::string_view path);

// errno for a system error code (GetLastError), so callers keep one way to name a failure.
int ErrnoFromError(unsigned long error);
// Sets errno from GetLastError() and returns false, for `return ok || FailFromLastError();`.
bool FailFromLastError();

// A C runtime descriptor on a handle that others may read, write, rename and delete while it
// is open (as a POSIX descriptor allows). flags: O_RDONLY / O_WRONLY / O_RDWR with O_CREAT,
// O_EXCL, O_TRUNC, O_APPEND; binary, not inherited. -1 with errno set on failure.
int OpenFd(const std::string& path, int flags);

// FlushFileBuffers on a descriptor's handle.
bool FlushFd(int fd);

// Renames, replacing an existing target, and returns only once the change is on disk.
bool MoveReplacing(const std::string& from, const std::string& to);

// GetFileAttributesW; kNoAttributes (errno set) when the path cannot be examined.
inline constexpr uint32_t kNoAttributes = 0xFFFFFFFF;
inline constexpr uint32_t kAttrDirectory = 0x10;
uint32_t Attributes(const std::string& path);
bool SetAttributes(const std::string& path, uint32_t attributes);

// CreateDirectoryW, DeleteFileW, RemoveDirectoryW; errno set on failure.
bool MakeFolder(const std::string& path);
bool RemoveFile(const std::string& path);
bool RemoveFolder(const std::string& path);

// Six random letters or digits, for names that must not be guessed or collide.
std::string RandomSuffix();

} // namespace win32
