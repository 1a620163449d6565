#pragma once
// Folder, path and stored-name helpers of the archive engine, and the mappings between
// compression level, compression mode and block size. The path delimiter is '/'.
#include <cstdint>
#include <string>

#include "archive/QRTypes.h"

// True when path names an existing folder (links followed).
bool FolderExists(const std::string& path);

// Creates the folder and every missing parent; true on success. An empty path, and a
// relative path whose first element does not exist (its parent is the empty text), raise
// EQRException 39.
bool CreateFolderPath(const std::string& path);

// Removes the folder (given with its trailing '/') and its sub-folders when they hold no
// files; true on success or when the folder is gone anyway. Symbolic links are not followed:
// a link counts as a file, so a tree holding one stays.
bool RemoveFolderTree(const std::string& path);

// The path with one final '/' added when it has none / with one final '/' removed.
std::string WithTrailingBackslash(const std::string& path);
std::string WithoutTrailingBackslash(const std::string& path);

// Stored names may use either separator; this is the path with every '\' turned into '/'.
std::string ToPathDelim(std::string path);

// A stored name that could reach outside the destination folder on its own: absolute, with a
// drive, or with a ".." element, whichever separator it uses.
bool IsUnsafeStoredName(const std::string& name);

// The folder, or the fallback when the folder is empty, with a final '/'.
std::string BaseFolder(const std::string& folder, const std::string& fallback);

// The absolute form of a path: relative paths are taken against the current folder, and
// "." and ".." elements and repeated delimiters are resolved as text. A final '/' stays.
std::string ExpandFileName(const std::string& path);

// A full path for name taken relative to folder (or fallback when folder is empty). An
// absolute name stands alone. An empty name gives the base folder itself, or the current
// folder when folder and fallback are both empty.
std::string ResolvePath(const std::string& folder, const std::string& name,
                        const std::string& fallback);

// The name under which the disk file path is stored, relative to folder as mode says, with
// '/' separators and no leading delimiter.
std::string StoredName(const std::string& path, const std::string& folder, TQRStorePathMode mode);

// Compression level to mode: clNone 0, clFastest 1, clNormal 6, clMax 9.
uint8_t LevelToMode(TQRCompressionLevel level);
// Mode to level: 0 clNone, 1..3 clFastest, 4..6 clNormal, 7..9 clMax.
TQRCompressionLevel ModeToLevel(uint8_t mode);
// Bytes per block in which an item's data is read for compression.
int32_t BlockSizeForMode(uint8_t mode);
