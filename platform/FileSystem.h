#pragma once
// File attributes, times and space as the archive engine sees them: MS-DOS attributes and
// date-times over POSIX modes and local time. Create, delete and exists live in FileOps.h.
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/SystemTraits.h"

// MS-DOS attribute bits. Of these, only read-only, directory and archive mean anything here.
enum : uint32_t {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
    faNormal = 0x80,
};

// Read-only when no write permission is granted; directory for a folder; archive for every
// other file. -1 when the path cannot be examined (errno set).
int32_t FileGetAttr(const std::string& path);

// Applies the read-only bit: set removes every write permission, clear restores the owner's.
bool FileSetAttr(const std::string& path, uint32_t attr);

// MS-DOS date-time: date in the high 16 bits, time (two-second steps) in the low 16 bits,
// local time. Years before 1980 clamp to 1980-01-01 00:00:00, after 2107 to 2107-12-31.
uint32_t DateTimeToDosDateTime(std::time_t t);
// -1 for a value that names no valid date-time.
std::time_t DosDateTimeToDateTime(uint32_t dosDateTime);

// Modification time of a file as an MS-DOS date-time; -1 when it cannot be read.
int64_t FileAge(const std::string& path);

// Creates a new empty file "<prefix>XXXXXX" in dir (empty: $TMPDIR, else /tmp) and returns its
// name; empty when none could be made (errno set).
std::string CreateTempFile(const std::string& dir, const std::string& prefix);
// The system temporary folder: $TMPDIR when set, else /tmp (on Windows GetTempPath's);
// always ends in a path delimiter.
std::string SystemTempDir();

// Bytes available to the user on the file system holding path (a file, which need not exist
// yet, or a folder); -1 when unknown.
int64_t DiskFreeSpace(const std::string& path);

// Physical memory not in use, in bytes.
int64_t AvailablePhysicalMemory();

// Whether path lies on removable media: on Windows its drive's type; not detected elsewhere
// (always false).
bool IsRemovableDrive(const std::string& path);

// Size of a file in bytes; -1 when it cannot be examined.
int64_t FileSizeOf(const std::string& path);

// Renames (or moves within one file system), replacing an existing target.
bool RenameFile(const std::string& oldName, const std::string& newName);
