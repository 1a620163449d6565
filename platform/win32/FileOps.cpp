#include "platform/FileOps.h"

#include <cerrno>

#include "platform/SystemCalls.h"
#include "platform/win32/WinApi.h"

namespace {

bool HasAttributes(const std::string& path, bool folder) {
    const uint32_t attr = win32::Attributes(path);
    return attr != win32::kNoAttributes && ((attr & win32::kAttrDirectory) != 0) == folder;
}

} // namespace

bool CreateDir(const std::string& path, unsigned) {
    return win32::MakeFolder(path);
}

bool DeleteFile(const std::string& fileName) {
    if (HasAttributes(fileName, true)) {
        errno = EISDIR;
        return false;
    }
    return win32::RemoveFile(fileName);
}

bool FileExists(const std::string& fileName) {
    return HasAttributes(fileName, false);
}

bool DirectoryExists(const std::string& path) {
    return HasAttributes(path, true);
}

// A stored file starts by its name here; it only has to be there.
bool MakeExecutable(const std::string& fileName) {
    return FileExists(fileName) || (errno = ENOENT, false);
}

// ---- The system's steps of a replacement file ----------------------------------------------

// Windows has no unnamed files: the new bytes always go to a hidden ".NAME.XXXXXX" sibling,
// registered for removal and opened so that it can be renamed while open.
int OpenUnnamedReplacement(const std::string&) {
    errno = EOPNOTSUPP;
    return -1;
}

std::string TempNameSuffix(unsigned) {
    return win32::RandomSuffix();
}

// A new file takes the folder's permissions; there are no modes to copy.
void TakeOwnerAndMode(int, const std::string&) {}

bool RenameReplacing(const std::string& from, const std::string& to) {
    return win32::MoveReplacing(from, to);
}

// MoveReplacing returns only once the rename is on disk.
bool SyncFolder(const std::string&) {
    return true;
}

// The system writes back on its own schedule; the commit's flush waits for the rest.
void StartWriteback(int) {}

int64_t CopyInSystem(int, int, int64_t) {
    errno = ENOSYS;
    return -1;
}
