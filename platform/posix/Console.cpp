/*
 * POSIX console helpers that pass text through unchanged: arguments are taken as UTF-8 already,
 * and output goes straight to the stream.
 */
#include "platform/Console.h"

#include <cstdarg>

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return {argv, argv + argc};
}

bool WriteConsoleText(std::FILE* stream, std::string_view utf8) {
    return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
}

void PrintConsoleText(std::FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
}

bool ConnectTextOutput() {
    return true;
}
