// The code pages through the system's own tables (MultiByteToWideChar/WideCharToMultiByte).
#include "platform/TextCodec.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/WinApi.h"

namespace {

constexpr UINT kOemUs = 437;
constexpr UINT kWestern = 1252;

// Well-formed UTF-8 to the code page, every character it lacks as '?' (no best-fit look-alikes:
// a name must not turn into another name).
std::string FromUtf8Run(std::string_view utf8, UINT codePage) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int wn = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(wn), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), wn);
    // A character beyond the 16-bit plane is two units, which would become two '?': one
    // replacement character stands for it, as no 8-bit code page holds any of them.
    std::erase_if(wide, [](wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; });
    std::replace_if(
        wide.begin(), wide.end(), [](wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }, L'\uFFFD');
    const int units = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), units, nullptr,
                                      0, "?", nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), units, out.data(), n, "?",
                        nullptr);
    return out;
}

// UTF-8 to the code page; a byte that starts no well-formed character becomes '?', or stays
// as it is when keepBadBytes.
std::string FromUtf8(std::string_view utf8, UINT codePage, bool keepBadBytes) {
    std::string out;
    size_t runStart = 0;
    for (size_t i = 0; i < utf8.size();) {
        char32_t ignored = 0;
        const size_t len = DecodeUtf8At(utf8, i, ignored);
        if (len > 0) {
            i += len;
            continue;
        }
        out += FromUtf8Run(utf8.substr(runStart, i - runStart), codePage);
        out += keepBadBytes ? utf8[i] : '?';
        runStart = ++i;
    }
    out += FromUtf8Run(utf8.substr(runStart), codePage);
    return out;
}

std::string ToUtf8(std::string_view bytes, UINT codePage) {
    const int size = static_cast<int>(bytes.size());
    const int wn = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(wn), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), wn);
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wn, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wn, out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace

// The user's locale decides, as everywhere on this system: CharUpperBuffW knows Turkish
// casing under a Turkish user locale. A character beyond the 16-bit plane keeps its case.
char32_t UpperCase(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
    if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
    wchar_t w = static_cast<wchar_t>(c);
    CharUpperBuffW(&w, 1);
    return static_cast<char32_t>(w);
}

std::string Cp437ToUtf8(std::string_view cp437) {
    if (!HasNonAscii(cp437)) return std::string(cp437);
    return ToUtf8(cp437, kOemUs);
}

std::string Utf8ToCp437(std::string_view utf8) {
    if (!HasNonAscii(utf8)) return std::string(utf8);
    return FromUtf8(utf8, kOemUs, false);
}

std::string PasswordToCipherBytes(std::string_view utf8Password) {
    if (!HasNonAscii(utf8Password)) return std::string(utf8Password);
    return FromUtf8(utf8Password, kWestern, true);
}

bool CipherBytesToUtf8(std::string_view cp1252, std::string& utf8) {
    // The system's table gives the undefined bytes characters of their own; they have none.
    for (const char c : cp1252)
        switch (static_cast<unsigned char>(c)) {
        case 0x81:
        case 0x8D:
        case 0x8F:
        case 0x90:
        case 0x9D:
            return false;
        }
    utf8 = ToUtf8(cp1252, kWestern);
    return true;
}

bool Utf8ToSystemCodePage(std::string_view utf8, std::string& text) {
    const UINT codePage = GetACP();
    if (codePage == CP_UTF8 || !HasNonAscii(utf8)) {
        text = utf8;
        return true;
    }
    const int size = static_cast<int>(utf8.size());
    const int wn =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (wn == 0) return false;
    std::wstring wide(static_cast<size_t>(wn), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), wn);
    // "e" followed by a combining acute (as some keyboards and copied names give it) is the
    // code page's one byte for "\u00E9"; uncomposed, the accent alone has none.
    wide = win32::Composed(wide);
    const int units = static_cast<int>(wide.size());
    BOOL lacking = FALSE;
    const int n = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), units, nullptr,
                                      0, nullptr, &lacking);
    if (n == 0 || lacking) return false;
    text.assign(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), units, text.data(), n, nullptr,
                        &lacking);
    return !lacking;
}

std::string SystemCodePageToUtf8(std::string_view text) {
    return ToUtf8(text, GetACP());
}
