#pragma once
// What the archive engine and the wizard ask of the file system beyond open, read and write:
// a file's status, folder listings, links, times and modes, positional reads and files that
// have no name until they are complete. UTF-8 names on every system; every call that fails
// leaves errno set.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/SystemTraits.h"

enum class TFileKind : uint8_t { File, Folder, Link, Other };

// The type bits of a Unix mode, as archives store them whatever system reads them.
inline constexpr uint32_t kUnixTypeMask = 0170000;
inline constexpr uint32_t kUnixFileType = 0100000;
inline constexpr uint32_t kUnixFolderType = 0040000;
inline constexpr uint32_t kUnixLinkType = 0120000;

struct TFileStatus {
    TFileKind Kind = TFileKind::Other;
    int64_t Size = 0;
    // Permission bits (07777). On Windows: 0777 for a folder, 0666 for a file (0444 when
    // read-only), as a new one would have on a POSIX system with no umask.
    uint32_t Mode = 0;
    std::time_t Modified = 0;
    int32_t ModifiedNanoseconds = 0;
    std::time_t Accessed = 0;
    int32_t AccessedNanoseconds = 0;
    // Last change of the file's status (ctime; on Windows the change time NTFS keeps), in
    // nanoseconds since 1970: it moves with any write, even one that puts the old mtime back.
    int64_t ChangedNanoseconds = 0;
    // Together they name the file on this machine (device and inode, volume and file index).
    uint64_t Device = 0;
    uint64_t FileId = 0;
    uint32_t LinkCount = 0;

    bool IsFile() const { return Kind == TFileKind::File; }
    bool IsFolder() const { return Kind == TFileKind::Folder; }
    bool IsLink() const { return Kind == TFileKind::Link; }
    // The mode with its Unix type bits, as an archive's external attributes carry it.
    uint32_t UnixMode() const {
        const uint32_t type = Kind == TFileKind::Folder ? kUnixFolderType
                              : Kind == TFileKind::Link ? kUnixLinkType
                                                        : kUnixFileType;
        return type | (Mode & 07777);
    }
    bool SameFileAs(const TFileStatus& other) const {
        return Device == other.Device && FileId == other.FileId;
    }
};

// The status of path; with followLinks false a link describes itself. False when path cannot
// be examined.
bool GetFileStatus(const std::string& path, TFileStatus& status, bool followLinks = true);
// The status of an open descriptor's file.
bool GetHandleStatus(int fd, TFileStatus& status);
// True when path names something, a dangling link included.
bool PathExists(const std::string& path);

// The names in a folder, "." and ".." left out, in the order the system gives them.
bool ListFolder(const std::string& path, std::vector<std::string>& names);

// The process's current folder, without a trailing delimiter; empty when unknown.
std::string CurrentFolder();
// The absolute form of an existing path with every link resolved (realpath; on Windows the
// final path, without its "\\?\" prefix); empty when it cannot be resolved.
std::string ResolvedPath(const std::string& path);

// Removes an empty folder.
bool RemoveDir(const std::string& path);

// The path a symbolic link holds. Fails with ENOSYS where kSymbolicLinks is false.
bool ReadSymbolicLink(const std::string& path, std::string& target);
// Makes a symbolic link at path holding target. Fails with ENOSYS where kSymbolicLinks is false.
bool MakeSymbolicLink(const std::string& target, const std::string& path);

// Sets a file's modification and access times (whole seconds); with followLinks false a link's
// own times (on Windows there are no links to tell apart).
bool SetFileTimes(const std::string& path, std::time_t modified, bool followLinks = true);
bool SetHandleTimes(int fd, std::time_t modified);

// Applies permission bits; on Windows only the read-only attribute (set when mode grants no
// write permission) and only on files.
bool SetFileMode(const std::string& path, uint32_t mode);
bool SetHandleMode(int fd, uint32_t mode);
// The permission bits new files are denied (the umask, read without changing it where the
// system allows); 0 on Windows.
uint32_t FileCreationMask();

// ---- Files without a name until they are complete ------------------------------------------

// A write-only file in folder that has no name (O_TMPFILE), to be given one by
// LinkUnnamedFile; -1 when the file system or the system has none (EOPNOTSUPP on Windows).
int OpenUnnamedFile(const std::string& folder);
// Gives an unnamed file the name path, which must not exist (EEXIST).
bool LinkUnnamedFile(int fd, const std::string& path);

// A read-write scratch file in folder ("" for the current one) that the system removes once
// it is closed or the process ends, whatever way it ends; -1 when none can be made.
int OpenScratchFile(const std::string& folder);
