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
