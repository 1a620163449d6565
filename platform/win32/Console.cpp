/*
 * Handles console text on Windows. It rebuilds the arguments as UTF-8 from the wide command line,
 * and writes UTF-8 to a real console through WriteConsoleW so that non-ASCII text shows correctly.
 * Redirected streams get the bytes through fwrite instead. ConnectTextOutput attaches to the
 * parent's console only when the process has neither standard output nor standard error.
 */
#include "platform/Console.h"

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <io.h>
#include <shellapi.h>

#include "platform/win32/WinApi.h"

// The C runtime leaves argv unexpanded: "?" and "*" are the program's own masks, never file
// names the runtime matched before the program saw them.
extern "C" {
int _dowildcard = 0;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // If the wide command line cannot be split, the runtime's argv is returned as given.
    if (wide == nullptr) return {argv, argv + argc};
    std::vector<std::string> args;
    args.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        args.push_back(win32::Narrow(wide[i]));
    LocalFree(wide);
    return args;
}

bool WriteConsoleText(std::FILE* stream, std::string_view utf8) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    // A stream whose handle is not a console, such as a file or a pipe, gets the raw UTF-8 bytes.
    if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode))
        return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
    // What the stream holds goes first, so the order stays as written.
    std::fflush(stream);
    std::wstring wide = win32::Widen(utf8);
    for (size_t at = 0; at < wide.size();) {
        // A console takes at most some tens of kilobytes in one call.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - at, 8192));
        DWORD written = 0;
        // A partial write continues from the written count. Zero written counts as failure so the
        // loop cannot spin.
        if (!WriteConsoleW(h, wide.data() + at, chunk, &written, nullptr) || written == 0)
            return false;
        at += written;
    }
    return true;
}

void PrintConsoleText(std::FILE* stream, const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    // vsnprintf uses up args, so the copy is kept for a second pass when the text does not fit.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        WriteConsoleText(stream, {small, static_cast<size_t>(n)});
        return;
    }
    // n excludes the terminator. For n = 600 the string holds 601 characters, and pop_back drops
    // the terminator.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    WriteConsoleText(stream, text);
}

bool ConnectTextOutput() {
    const auto given = [](DWORD which) {
        const HANDLE h = GetStdHandle(which);
        return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
    };
    // A usable output or error handle, whether a console, a file or a pipe, means there is nothing
    // to connect.
    if (given(STD_OUTPUT_HANDLE) || given(STD_ERROR_HANDLE)) return true;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
    // Both standard streams must be reopened on the attached console for the call to succeed.
    return std::freopen("CONOUT$", "w", stdout) != nullptr &&
           std::freopen("CONOUT$", "w", stderr) != nullptr;
}
