#pragma once
// What a stored name may not be where it becomes a file: the names Windows gives a meaning of
// their own or cannot hold. The archive's own checks (absolute names, `..`) come first; these
// add the rest of Windows' rules on the system that has them.
#include <string_view>

#include "platform/SystemTraits.h"

// Why name (elements separated by '/' or '\') may not be written below a folder on Windows;
// nullptr when it may: absolute and drive-relative names, UNC names, `..`, device names
// (CON, NUL, COM1...), elements ending in a dot or a space, alternate data streams
// ("name:stream"), and characters Windows refuses in names.
const char* WindowsNameProblem(std::string_view name);

// Why one element of a path (no delimiter in it) may not be a name on Windows, in the words
// WindowsNameProblem uses; nullptr when it may. "." may, ".." may not.
const char* WindowsElementProblem(std::string_view element);
// The reasons of WindowsElementProblem, for a caller that words them its own way.
inline constexpr char kReservedDeviceName[] = "reserved device name";
inline constexpr char kRefusedCharacter[] = "character not allowed in Windows names";
inline constexpr char kEndsInDotOrSpace[] = "name ends in a dot or a space";
inline constexpr char kAlternateDataStream[] = "alternate data stream";

// WindowsNameProblem on Windows; elsewhere nullptr, where those names are ordinary ones.
inline const char* SystemNameProblem(std::string_view name) {
    return kSystemHasWindowsNames ? WindowsNameProblem(name) : nullptr;
}
