#pragma once
// The few system calls the shared platform files need; each system defines them in its own
// directory, beside the code that uses the same calls.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// Must be safe inside a signal handler.
void RemoveTempFileNow(const char* path) noexcept;
// The local calendar time of t; false when the system cannot give one.
bool LocalTimeOf(std::time_t t, std::tm& tm);

// open() with the given O_ flags, close-on-exec; the descriptor or -1 with errno set.
int OpenDescriptor(const std::string& path, int mode);
// One write of up to size bytes: the count written, or -1 with errno set.
int64_t WriteSome(int fd, const char* data, size_t size);
// lseek() with 64-bit offsets.
int64_t SeekDescriptor(int fd, int64_t offset, int whence);
// One read of up to size bytes: the count read, 0 at the end, or -1 with errno set.
int64_t ReadSome(int fd, char* data, size_t size);

// ---- The steps of TReplacementFile (FileOps.h) that differ between the systems ------------

// A file without a name in folder (named later by LinkUnnamedFile, FileStatus.h), open for
// reading and writing, mode 0666 less the umask; -1 with errno set, EOPNOTSUPP, EISDIR or
// EINVAL where the system or the file system has no such files.
int OpenUnnamedReplacement(const std::string& folder);
// Six letters or digits that a hidden temporary name ends in; attempt tells retries apart.
std::string TempNameSuffix(unsigned attempt);
// Gives the file behind fd the owner and permissions of the file at path, where it exists and
// the system has them; quietly keeps what it cannot give.
void TakeOwnerAndMode(int fd, const std::string& path);
// Renames from to to in one step, replacing to.
bool RenameReplacing(const std::string& from, const std::string& to);
// Makes the renames in folder durable.
bool SyncFolder(const std::string& folder);
// Tells the system to start writing fd's dirty bytes to the device; a hint only.
void StartWriteback(int fd);
// Copies up to count bytes from in's position to out's inside the system (both advance): the
// count, 0 when in is at its end, or -1 with errno set (ENOSYS where the system cannot).
int64_t CopyInSystem(int in, int out, int64_t count);
