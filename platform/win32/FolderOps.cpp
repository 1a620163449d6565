// Windows has no openat: each part is looked at before the next is reached. Set-up's folders
// lie in the user's own profile, where only the user could swap a part in between.
#include "platform/FolderOps.h"

#include <cerrno>

#include "platform/FileHandles.h"
#include "platform/FileOps.h"
#include "platform/FileStatus.h"
#include "platform/win32/WinApi.h"

namespace {

// folder\parts[0]\...\parts[count - 1], each part looked at: none a link, and a folder while
// more parts follow. Empty with errno set otherwise.
std::string WalkParts(const std::string& folder, const std::vector<std::string>& parts,
                      size_t count) {
    std::string path = folder;
    for (size_t i = 0; i < count; ++i) {
        path += '\\' + parts[i];
        TFileStatus status;
        if (!GetFileStatus(path, status, false)) return {};
        if (status.IsLink()) {
            errno = ELOOP;
            return {};
        }
        if (i + 1 < parts.size() && !status.IsFolder()) {
            errno = ENOTDIR;
            return {};
        }
    }
    return path;
}

} // namespace

std::string MakeTempFolder(const std::string& parent, const std::string& prefix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = parent + '\\' + prefix + win32::RandomSuffix();
        if (win32::MakeFolder(name)) return name;
        if (errno != EEXIST) break;
    }
    return {};
}

int OpenInsideFolder(const std::string& folder, const std::vector<std::string>& parts) {
    if (parts.empty()) {
        errno = EINVAL;
        return -1;
    }
    const std::string path = WalkParts(folder, parts, parts.size());
    return path.empty() ? -1 : OpenFileHandle(path, ohRead);
}

int RemoveInsideFolder(const std::string& folder, const std::vector<std::string>& parts,
                       bool isFolder) {
    if (parts.empty()) return EINVAL;
    const std::string parent = WalkParts(folder, parts, parts.size() - 1);
    if (parent.empty()) return errno;
    // The last part may be a link: the link itself goes, as unlink removes one.
    const std::string path = parent + '\\' + parts.back();
    TFileStatus status;
    if (!GetFileStatus(path, status, false)) return errno;
    if (isFolder && !status.IsFolder()) return ENOTDIR;
    if (!isFolder && status.IsFolder()) return EISDIR;
    return (isFolder ? RemoveDir(path) : DeleteFile(path)) ? 0 : errno;
}
