#include "tests/setup/WindowsPeers.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace winpeer {

#if defined(_WIN32)

namespace {

std::wstring Wide(const std::string& utf8) {
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                        nullptr, nullptr);
    return utf8;
}

} // namespace

std::optional<std::string> RegistryString(const std::string& subKey, const std::string& name) {
    wchar_t text[2048];
    DWORD bytes = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER, Wide(subKey).c_str(), Wide(name).c_str(), RRF_RT_REG_SZ,
                     nullptr, text, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return Narrow(text);
}

std::optional<uint32_t> RegistryNumber(const std::string& subKey, const std::string& name) {
    DWORD value = 0;
    DWORD bytes = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, Wide(subKey).c_str(), Wide(name).c_str(), RRF_RT_REG_DWORD,
                     nullptr, &value, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

TExclusiveOpen::TExclusiveOpen(const std::string& path) {
    const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) handle_ = file;
}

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
