/*
 * Decides whether a stored path can become a file name on Windows. WindowsNameProblem first
 * refuses UNC, rooted and drive-letter forms of the whole name. It then splits on '/' and '\' and
 * asks WindowsElementProblem about each non-empty element, returning the first reason found. That
 * function checks "..", ':', refused characters, a trailing dot or space and device names, in that
 * order.
 */
#include "platform/PathRules.h"

#include <array>

namespace {

bool IsDelimiter(char c) {
    return c == '/' || c == '\\';
}

// ASCII only: other bytes pass through unchanged, which is enough for the ASCII device names and
// drive letters compared here.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name the devices in every folder, whatever extension
// follows them ("nul.txt" is NUL too) and with blanks before it.
bool IsDeviceName(std::string_view element) {
    // The stem ends at the first dot and loses trailing blanks: "nul .txt" becomes "nul " and then
    // "nul", which matches NUL, and "com1.tar.gz" becomes "com1", which matches COM1; "COM0" and
    // "COM10" do not match.
    std::string_view stem = element.substr(0, element.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    // The console's own two as well: CreateFile opens the console for them, not a file.
    static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                               "NUL", "CONIN$", "CONOUT$"};
    for (const std::string_view device : kPlain)
        if (EqualsIgnoreCase(stem, device)) return true;
    return stem.size() == 4 &&
           (EqualsIgnoreCase(stem.substr(0, 3), "COM") ||
            EqualsIgnoreCase(stem.substr(0, 3), "LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

bool IsRefusedCharacter(char c) {
    const auto b = static_cast<unsigned char>(c);
    // Control bytes below 0x20 plus < > | ? * and the double quote; ':' and the delimiters are
    // handled by the callers.
    return b < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
}

} // namespace

const char* WindowsElementProblem(std::string_view element) {
    // ".." is tested before the empty and "." cases, and its reason is the one not among the
    // exported constants.
    if (element == "..") return "`..` component";
    if (element.empty() || element == ".") return nullptr;
    // Any ':' is reported as a stream name ahead of the character check, so "a:b" gives
    // kAlternateDataStream.
    if (element.find(':') != std::string_view::npos) return kAlternateDataStream;
    for (const char c : element)
        if (IsRefusedCharacter(c)) return kRefusedCharacter;
    if (element.back() == '.' || element.back() == ' ') return kEndsInDotOrSpace;
    if (IsDeviceName(element)) return kReservedDeviceName;
    return nullptr;
}

const char* WindowsNameProblem(std::string_view name) {
    // "\\host\share" and "//host" are UNC, and a single leading delimiter is rooted. "C:\x" is
    // absolute and "C:x" drive-relative, while "1:x" falls through and its ':' is caught as a
    // stream name.
    if (name.size() >= 2 && IsDelimiter(name[0]) && IsDelimiter(name[1])) return "UNC path";
    if (!name.empty() && IsDelimiter(name[0])) return "absolute path";
    if (name.size() >= 2 && name[1] == ':' && ((Upper(name[0]) >= 'A' && Upper(name[0]) <= 'Z')))
        return name.size() >= 3 && IsDelimiter(name[2]) ? "absolute path" : "drive-relative path";
    size_t start = 0;
    while (start < name.size()) {
        size_t end = start;
        while (end < name.size() && !IsDelimiter(name[end]))
            ++end;
        // Empty elements, from "a//b" or a trailing delimiter, are skipped rather than checked.
        if (end > start)
            if (const char* problem = WindowsElementProblem(name.substr(start, end - start)))
                return problem;
        start = end + 1;
    }
    return nullptr;
}
