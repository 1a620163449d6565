// The set-up's entry among the installed programs (HKCU, so no administrator is needed), the
// check for a program file in use, and the ANSI code page's characters.
#include "platform/SetupSystem.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform/Text.h"
#include "platform/TextCodec.h"
#include "platform/win32/WinApi.h"

namespace {

// The trailing backslash lets a key name be appended directly.
constexpr char kUninstallRoot[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::wstring KeyPath(const std::string& key) {
    return win32::Widen(kUninstallRoot + key);
}

bool SetString(HKEY key, const wchar_t* name, const std::string& value) {
    const std::wstring wide = win32::Widen(value);
    // The byte count includes the terminating null, as REG_SZ values expect.
    const auto bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                          bytes) == ERROR_SUCCESS;
}

bool SetNumber(HKEY key, const wchar_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value) == ERROR_SUCCESS;
}

std::string ShownByte(char c) {
    char shown[8];
    // "\xNN" is four characters plus the null, so eight bytes fit.
    std::snprintf(shown, sizeof shown, "\\x%02X", static_cast<unsigned char>(c));
    return shown;
}

} // namespace

std::string UninstallRegistrationPath(const std::string& key) {
    return std::string("HKCU\\") + kUninstallRoot + key;
}

bool WriteUninstallRegistration(const std::string& key, const TUninstallRegistration& entry) {
    HKEY handle = nullptr;
    // Opens the key if it exists or creates it, with set-value access only.
    const LONG made =
        RegCreateKeyExW(HKEY_CURRENT_USER, KeyPath(key).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &handle, nullptr);
    if (made != ERROR_SUCCESS) {
        // The registry's own error is turned into errno.
        errno = win32::ErrnoFromError(static_cast<unsigned long>(made));
        return false;
    }
    // The && chain stops at the first failed write. NoModify and NoRepair are always 1.
    const bool written = SetString(handle, L"DisplayName", entry.DisplayName) &&
                         SetString(handle, L"DisplayVersion", entry.DisplayVersion) &&
                         SetString(handle, L"Publisher", entry.Publisher) &&
                         SetString(handle, L"InstallLocation", entry.InstallLocation) &&
                         SetString(handle, L"UninstallString", entry.UninstallString) &&
                         SetString(handle, L"QuietUninstallString", entry.QuietUninstallString) &&
                         SetString(handle, L"DisplayIcon", entry.DisplayIcon) &&
                         SetNumber(handle, L"EstimatedSize", entry.EstimatedSizeKB) &&
                         SetNumber(handle, L"NoModify", 1) && SetNumber(handle, L"NoRepair", 1);
    // Any failed write is reported as EACCES, whatever the registry returned.
    const int error = written ? 0 : EACCES;
    RegCloseKey(handle);
    // Half an entry would list a program that cannot be removed from the list.
    if (!written) {
        RegDeleteKeyW(HKEY_CURRENT_USER, KeyPath(key).c_str());
        errno = error;
    }
    return written;
}

std::string UninstallRegistrationValue(const std::string& key, const std::string& name) {
    const std::wstring path = KeyPath(key), value = win32::Widen(name);
    DWORD bytes = 0;
    // The first call passes no buffer and learns the value's size in bytes.
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr,
                     nullptr, &bytes) != ERROR_SUCCESS)
        return {};
    // One spare unit is added; the resize below trims at the first null so no terminator enters
    // the result.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr,
                     text.data(), &bytes) != ERROR_SUCCESS)
        return {};
    text.resize(wcsnlen(text.c_str(), text.size()));
    return win32::Narrow(text);
}

bool RemoveUninstallRegistration(const std::string& key) {
    const LONG removed = RegDeleteKeyW(HKEY_CURRENT_USER, KeyPath(key).c_str());
    // A key already gone counts as removed, so removal can be repeated.
    if (removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND) return true;
    errno = win32::ErrnoFromError(static_cast<unsigned long>(removed));
    return false;
}

bool FileHeldOpen(const std::string& path) {
    // A running program's file cannot be opened for writing, and no file that another process
    // opened without sharing can be opened at all: either is a sharing violation.
    const HANDLE file = CreateFileW(win32::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The open used no sharing, so its success means no one else holds the file; it is closed at
    // once.
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    const DWORD error = GetLastError();
    // Other failures, such as a missing file or denied access, report the file as not held.
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

std::string SystemCodePageName() {
    const UINT codePage = GetACP();
    // Gives names such as "UTF-8" or "Windows-1252".
    if (codePage == CP_UTF8) return "UTF-8";
    return "Windows-" + std::to_string(codePage);
}

std::string FirstCharacterOutsideSystemCodePage(std::string_view utf8) {
    // First pass: a byte that starts no well-formed UTF-8 character is returned shown as "\xNN",
    // so a lone 0xFF gives "\xFF".
    for (size_t i = 0; i < utf8.size();) {
        char32_t ignored = 0;
        const size_t length = DecodeUtf8At(utf8, i, ignored);
        if (length == 0) return ShownByte(utf8[i]);
        i += length;
    }
    std::string whole;
    // When the whole text converts, the empty result means every character fits.
    if (Utf8ToSystemCodePage(utf8, whole)) return {};
    // Character by character in the composed form the whole text was converted in, so that an
    // accent typed apart from its letter is judged with it.
    const std::string composed = win32::Narrow(win32::Composed(win32::Widen(utf8)));
    for (size_t i = 0; i < composed.size();) {
        char32_t ignored = 0;
        const size_t length = DecodeUtf8At(composed, i, ignored);
        const std::string character = composed.substr(i, length);
        std::string converted;
        // The first character that fails alone is returned as its UTF-8 text; if each fits alone,
        // the result is empty.
        if (!Utf8ToSystemCodePage(character, converted)) return character;
        i += length;
    }
    return {};
}
