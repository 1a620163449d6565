/*
 * Maps a whole file read-only into memory for the object's lifetime, and any failing step stores
 * its errno in error_.
 */
#include "platform/MappedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

TMappedFile::TMappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error_ = errno;
    } else if (status.st_size > 0) {
        void* data =
            ::mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED) {
            error_ = errno;
        } else {
            data_ = data;
            size_ = static_cast<size_t>(status.st_size);
            ::madvise(data_, size_, MADV_SEQUENTIAL);
        }
    }
    ::close(fd);
}

TMappedFile::~TMappedFile() {
    // Only a successful mapping set data_, so only that is unmapped.
    if (data_) ::munmap(data_, size_);
}
