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
