/*
 * Opens or removes an entry named by a list of path parts below a folder, walking the parts with
 * one openat at a time and O_NOFOLLOW, so no link along the way is followed. OpenParent returns a
 * descriptor for the folder that holds the last part, and each public function closes it after use
 * while keeping the errno of the call that mattered.
 */
#include "platform/FolderOps.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The folder holding the last part, each part on the way opened without following a link;
// -1 with errno set.
int OpenParent(const std::string& folder, const std::vector<std::string>& parts) {
    // The starting folder itself is opened normally, and links in its own path are followed.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Stops before the last part, and a failed openat leaves fd at -1, which also ends the loop.
    for (size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
        const int next =
            ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close can overwrite errno, so the openat error is saved and restored around it.
        const int error = errno;
        ::close(fd);
        fd = next;
        errno = error;
    }
    return fd;
}

} // namespace

std::string MakeTempFolder(const std::string& parent, const std::string& prefix) {
    // mkdtemp replaces XXXXXX in place and creates the folder with mode 0700, and the returned
    // name includes that random suffix.
    std::string name = parent + '/' + prefix + "XXXXXX";
    return ::mkdtemp(name.data()) != nullptr ? name : std::string();
}

int OpenInsideFolder(const std::string& folder, const std::vector<std::string>& parts) {
    if (parts.empty()) {
        errno = EINVAL;
        return -1;
    }
    const int parent = OpenParent(folder, parts);
    if (parent < 0) return -1;
    const int fd =
        ::openat(parent, parts.back().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(parent);
    errno = error;
    return fd;
}

int RemoveInsideFolder(const std::string& folder, const std::vector<std::string>& parts,
                       bool isFolder) {
    // Unlike OpenInsideFolder, this returns the error number itself, with 0 meaning success.
    if (parts.empty()) return EINVAL;
    const int parent = OpenParent(folder, parts);
    if (parent < 0) return errno;
    // AT_REMOVEDIR removes an empty folder instead of unlinking a file.
    const int result = ::unlinkat(parent, parts.back().c_str(), isFolder ? AT_REMOVEDIR : 0);
    const int error = result == 0 ? 0 : errno;
    ::close(parent);
    return error;
}
