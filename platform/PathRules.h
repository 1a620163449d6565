#pragma once
// What a stored name may not be where it becomes a file: the names Windows gives a meaning of
// their own or cannot hold. The archive's own checks (absolute names, `..`) come first; these
// add the rest of Windows' rules on the system that has them.
#include <string_view>

#if defined(_WIN32)
inline constexpr bool kSystemHasWindowsNames = true;
#else
inline constexpr bool kSystemHasWindowsNames = false;
#endif

// Why name (elements separated by '/' or '\') may not be written below a folder on Windows;
// nullptr when it may: absolute and drive-relative names, UNC names, `..`, device names
// (CON, NUL, COM1...), elements ending in a dot or a space, alternate data streams
// ("name:stream"), and characters Windows refuses in names.
const char* WindowsNameProblem(std::string_view name);

// WindowsNameProblem on Windows; elsewhere nullptr, where those names are ordinary ones.
inline const char* SystemNameProblem(std::string_view name) {
    return kSystemHasWindowsNames ? WindowsNameProblem(name) : nullptr;
}
