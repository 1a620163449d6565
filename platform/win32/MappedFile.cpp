/*
 * Maps a whole file read-only into memory for the lifetime of a TMappedFile. On failure, error_
 * gets an errno-style code from the Windows error and nothing is mapped.
 */
#include "platform/MappedFile.h"

#include <windows.h>

#include "platform/win32/WinApi.h"

TMappedFile::TMappedFile(const std::string& path) {
    HANDLE file = CreateFileW(win32::WidePath(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error_ = win32::ErrnoFromError(GetLastError());
        return;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        error_ = win32::ErrnoFromError(GetLastError());
    } else if (size.QuadPart > 0) {
        HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        void* data = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
        if (!data) {
            error_ = win32::ErrnoFromError(GetLastError());
        } else {
            data_ = data;
            size_ = static_cast<size_t>(size.QuadPart);
        }
        // Both handles can be closed once the view exists; the view stays valid until
        // UnmapViewOfFile in the destructor.
        if (mapping) CloseHandle(mapping);
    }
    CloseHandle(file);
}

TMappedFile::~TMappedFile() {
    if (data_) UnmapViewOfFile(data_);
}
