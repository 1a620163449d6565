#pragma once
// What a command-line program reads and writes as text: its arguments in UTF-8 whatever the
// system's code page, and output that shows every character on a console.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// The program's arguments (argv[0] included) in UTF-8. On Windows they are read again from
// the UTF-16 command line, since argv went through the ANSI code page and lost what it
// cannot hold; elsewhere argv as it is.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Writes UTF-8 text to stdout or stderr: on a Windows console as UTF-16 characters, anywhere
// else (a file, a pipe, every POSIX terminal) as the UTF-8 bytes. False on a write error.
bool WriteConsoleText(std::FILE* stream, std::string_view utf8);

// printf-style formatting, then WriteConsoleText.
#if defined(_WIN32)
__attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void PrintConsoleText(std::FILE* stream, const char* format, ...);

// Readies stdout and stderr of a program without a console of its own (a Windows GUI
// program): they write to the handles it was given (a file, a pipe), else to the console of
// the prompt that started it. False when there is neither, so nobody would read the text.
// Elsewhere true: the streams are there.
bool ConnectTextOutput();
