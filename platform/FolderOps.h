#pragma once
// Folders the set-up makes for itself, and files it reaches below an install folder without
// following a link that someone planted on the way: what an update or an uninstall takes out
// must be what set-up put there, not what a link points at now. UTF-8 names.
#include <string>
#include <vector>

// A new folder parent/prefix + six random characters that only this user may enter (mkdtemp);
// its path, or empty with errno set.
std::string MakeTempFolder(const std::string& parent, const std::string& prefix);

// parts: the names from folder down to the file, none of them empty, "." or "..".
// Opens the file for reading without following a symbolic link (on Windows a junction too) in
// any of parts; never waits on a pipe or a device. A descriptor as OpenFileHandle gives it, or
// -1 with errno set: ELOOP for a link (ENOTDIR on POSIX for one on the way), ENOTDIR where a
// part on the way is no folder.
int OpenInsideFolder(const std::string& folder, const std::vector<std::string>& parts);
// Removes the file, or with isFolder the empty folder, reached the same way; 0, or the errno
// of the failure (ENOTDIR when isFolder and the last part is a link).
int RemoveInsideFolder(const std::string& folder, const std::vector<std::string>& parts,
                       bool isFolder);
