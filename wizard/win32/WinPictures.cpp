/*
 * Finds a picture compiled into the executable as a resource and decodes it with GDI+ into an
 * HBITMAP. PictureResourceName derives the resource name from the file name and caches it in a
 * static map, so the returned pointer stays valid. LoadPicture starts GDI+ on first use, reads the
 * resource bytes through a memory stream and converts the decoded bitmap.
 */
#include "wizard/win32/WinPictures.h"

#include <windows.h>

#include <gdiplus.h>
#include <shlwapi.h>

#include <cctype>
#include <map>
#include <string>

namespace win32face {

namespace {

// GDI+ starts once, with the first picture, and stays for the life of the process.
bool StartGdiPlus() {
    // The initializer runs only on the first call, so a failed startup is remembered and later
    // calls return false without retrying.
    static const bool started = [] {
        ULONG_PTR token = 0;
        const Gdiplus::GdiplusStartupInput input;
        return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
    }();
    return started;
}

} // namespace

const char* PictureResourceName(const char* file) {
    // std::map never moves its elements on insert, so each returned c_str pointer stays valid for
    // the process's life.
    static std::map<std::string, std::string> names;
    std::string& name = names[file];
    // An empty entry means a first lookup: "a.jpg" becomes "A_JPG". An empty file name yields an
    // empty name, which is rebuilt (empty again) each time.
    if (name.empty()) {
        for (const char* c = file; *c != '\0'; ++c) {
            // The cast keeps isalnum and toupper defined for bytes above 127.
            const auto u = static_cast<unsigned char>(*c);
            name += std::isalnum(u) ? static_cast<char>(std::toupper(u)) : '_';
        }
    }
    return name.c_str();
}

void* LoadPicture(const char* file) {
    if (!StartGdiPlus()) return nullptr;
    const HMODULE module = GetModuleHandleW(nullptr);
    const HRSRC found = FindResourceA(module, PictureResourceName(file), MAKEINTRESOURCEA(10));
    if (found == nullptr) return nullptr;
    const HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) return nullptr;
    IStream* stream = SHCreateMemStream(static_cast<const BYTE*>(data),
                                        static_cast<UINT>(SizeofResource(module, found)));
    // Each early return before the stream exists has nothing to free.
    if (stream == nullptr) return nullptr;
    Gdiplus::GpBitmap* bitmap = nullptr;
    HBITMAP result = nullptr;
    if (Gdiplus::DllExports::GdipCreateBitmapFromStream(stream, &bitmap) == Gdiplus::Ok) {
        // If the conversion fails, result stays nullptr.
        Gdiplus::DllExports::GdipCreateHBITMAPFromBitmap(bitmap, &result, 0xFF000000);
        Gdiplus::DllExports::GdipDisposeImage(bitmap);
    }
    // The stream is released whether or not decoding succeeded.
    stream->Release();
    return result;
}

} // namespace win32face
