#pragma once
// Splitting a path into its folder and its last name. Two families, on purpose:
// - Paths of this system (ParentFolder, LeafName): the delimiters are the system's, '/' and,
//   where paths have drives, '\' too; a root ("/", "C:\") is its own parent.
// - Names inside an archive and paths the engine has already turned to '/' (FileNamePart,
//   FolderPart, FolderAbove): '/' is the only delimiter on every system, so that a '\' in a
//   stored name means the same wherever the archive is read, and the folder keeps its final
//   '/' for the engine to append names to.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/SystemTraits.h"

// The delimiters a path of this system may hold.
inline constexpr const char* kPathDelimiters = kDrivePaths ? "/\\" : "/";

inline bool IsPathDelimiter(char c) {
    return c == '/' || (kDrivePaths && c == '\\');
}

// The position of path's last delimiter, npos when it has none.
size_t LastPathDelimiter(std::string_view path);

// The folder part of path: "." for a bare name, the root for a name in the root ("/", and
// where paths have drives "C:\"), else the part before the last delimiter.
std::string ParentFolder(const std::string& path);
// The part after the last delimiter; the whole path when it has none.
std::string LeafName(const std::string& path);

// The part after the last '/' (the whole path when there is none) / the part up to and
// including it (empty when there is none).
std::string FileNamePart(const std::string& path);
std::string FolderPart(const std::string& path);
// The folder that holds folder, both with their final '/': "a/b/c/" -> "a/b/", "a/" -> "".
std::string FolderAbove(const std::string& folder);
