/*
 * On Windows, reads values under HKEY_CURRENT_USER with RegGetValueW, passing widened names, and
 * keeps a file open through a handle with share mode 0 until Release or the destructor closes it.
 * Without _WIN32 every lookup gives nothing and the handle stays null, so Held is false.
 */
#include "tests/setup/WindowsPeers.h"

#include "tests/TestSystem.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace winpeer {

#if defined(_WIN32)

using testsys::Narrow;
using testsys::Widen;

// The size passed is in bytes, not characters. A value of another type, or one that does not fit
// the 2048-character buffer, gives nothing, just as a missing value does.
std::optional<std::string> RegistryString(const std::string& subKey, const std::string& name) {
    wchar_t text[2048];
    DWORD bytes = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER, Widen(subKey).c_str(), Widen(name).c_str(), RRF_RT_REG_SZ,
                     nullptr, text, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return Narrow(text);
}

std::optional<uint32_t> RegistryNumber(const std::string& subKey, const std::string& name) {
    DWORD value = 0;
    DWORD bytes = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, Widen(subKey).c_str(), Widen(name).c_str(),
                     RRF_RT_REG_DWORD, nullptr, &value, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// Share mode 0 makes every other open of the file fail while the handle lives, and so every write
// or delete too. A failed open leaves handle_ null.
TExclusiveOpen::TExclusiveOpen(const std::string& path) {
    const HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) handle_ = file;
}

// The handle is nulled after closing, so the destructor's call after an explicit Release closes
// nothing.
void TExclusiveOpen::Release() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
}

#else

std::optional<std::string> RegistryString(const std::string&, const std::string&) {
    return std::nullopt;
}

std::optional<uint32_t> RegistryNumber(const std::string&, const std::string&) {
    return std::nullopt;
}

TExclusiveOpen::TExclusiveOpen(const std::string&) {}

void TExclusiveOpen::Release() {}

#endif

TExclusiveOpen::~TExclusiveOpen() {
    Release();
}

} // namespace winpeer
