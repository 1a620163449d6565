#pragma once
// Files by descriptor with UTF-8 names, for code that writes into a file it keeps open (a
// download's part file): the same calls on every system. Programs this one starts never
// inherit a descriptor. Every call that fails leaves errno set.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Streams.h"

enum : unsigned {
    ohRead = 0x0,
    ohWrite = 0x1,
    ohReadWrite = 0x2,
    ohCreate = 0x100,    // make the file when missing (mode 0666 less the umask)
    ohExclusive = 0x200, // with ohCreate: fail with EEXIST when it exists
    ohTruncate = 0x400,
    ohAppend = 0x800, // every write goes to the end, also when others write the file too
};

// A descriptor, or -1.
int OpenFileHandle(const std::string& path, unsigned flags);
// All bytes or false; a write that takes nothing fails with ENOSPC.
bool WriteFileHandle(int fd, const void* data, size_t size);
// The new position, or -1.
int64_t SeekFileHandle(int fd, int64_t offset, TSeekOrigin origin);
bool TruncateFileHandle(int fd, int64_t size);
// Returns once the written bytes are on the device.
bool SyncFileHandle(int fd);
// The descriptor is gone afterwards even when this reports an error.
bool CloseFileHandle(int fd);
// One read of up to size bytes at offset, leaving the position alone on POSIX (on Windows it
// moves: readers that share a file each need their own descriptor). The count, 0 at the end,
// or -1.
int64_t ReadFileHandleAt(int fd, void* buffer, size_t size, int64_t offset);
// Tells the system that the file will be read from start to end; a hint only.
void AdviseSequentialRead(int fd);
// Whether the descriptor is a terminal (a console on Windows).
bool IsTerminalHandle(int fd);
// Bytes written to a standard stream go out as they are: Windows would turn "\n" into "\r\n".
void SetBinaryHandle(int fd);
