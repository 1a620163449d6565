#include "archive/QRStrFunc.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

#include "archive/EQRException.h"
#include "platform/FileOps.h"
#include "platform/FileStatus.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/SystemTraits.h"

namespace {

constexpr char PathDelim = '/';

std::string CurrentDir() {
    const std::string dir = CurrentFolder();
    if (dir.empty()) return std::string(1, PathDelim);
    return kDrivePaths ? ToPathDelim(dir) : dir;
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The length of the root an absolute path starts with ('/' separators): "/" is 1; where paths
// have drives, "C:/" is 3 and "//server/share/" runs to its last '/'. 0 for a relative path.
size_t RootLength(const std::string& path) {
    if (kDrivePaths) {
        if (path.size() >= 3 && IsAsciiLetter(path[0]) && path[1] == ':' && path[2] == PathDelim)
            return 3;
        // A server without a share names no folder: such a path is taken as rooted at '/'.
        const size_t server =
            path.size() > 2 && path[0] == PathDelim && path[1] == PathDelim && path[2] != PathDelim
                ? path.find(PathDelim, 2)
                : std::string::npos;
        if (server != std::string::npos && server + 1 < path.size() &&
            path[server + 1] != PathDelim) {
            const size_t share = path.find(PathDelim, server + 1);
            return share == std::string::npos ? path.size() : share + 1;
        }
    }
    return !path.empty() && path[0] == PathDelim ? 1 : 0;
}

} // namespace

std::string ToPathDelim(std::string path) {
    if (path.find('\\') == std::string::npos) return path; // the usual case, one memchr
    std::replace(path.begin(), path.end(), '\\', PathDelim);
    return path;
}

bool IsUnsafeStoredName(const std::string& storedName) {
    const std::string name = ToPathDelim(storedName);
    if (!name.empty() && name[0] == PathDelim) return true;
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
        return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find(PathDelim, start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

bool FolderExists(const std::string& path) {
    return DirectoryExists(path);
}

bool CreateFolderPath(const std::string& path) {
    if (path.empty()) RaiseQRError(QRCode::CannotCreatePath);
    // Each level is looked at through one reused buffer: a name of thousands of elements must
    // not cost an allocation per element, nor a stack frame each.
    std::string folder = WithoutTrailingBackslash(path);
    std::string level;
    level.reserve(folder.size());
    const auto exists = [&](size_t length) {
        TFileStatus st;
        level.assign(folder, 0, length);
        return GetFileStatus(level, st) && st.IsFolder();
    };
    // Ends of the missing levels, deepest first. The root (empty once its delimiter is gone)
    // always exists.
    std::vector<size_t> missing;
    size_t length = folder.size();
    const size_t root = kDrivePaths ? RootLength(folder) : 0;
    while (length > root && !exists(length)) {
        missing.push_back(length);
        const size_t slash = folder.rfind(PathDelim, length - 1);
        // A relative path whose first element is missing has the empty text as its parent.
        if (slash == std::string::npos) RaiseQRError(QRCode::CannotCreatePath);
        length = slash;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        level.assign(folder, 0, *it);
        const bool made = CreateDir(level) || errno == EEXIST;
        if (!made || !exists(*it)) return false;
    }
    return true;
}

bool RemoveFolderTree(const std::string& path) {
    std::vector<std::string> names;
    ListFolder(path, names);
    for (const std::string& name : names) {
        TFileStatus st;
        if (!GetFileStatus(path + name, st, false) || !st.IsFolder()) continue;
        if (!RemoveFolderTree(path + name + PathDelim)) return false;
    }
    if (RemoveDir(path)) return true;
    return !FolderExists(path);
}

std::string WithTrailingBackslash(const std::string& path) {
    if (!path.empty() && path.back() == PathDelim) return path;
    return path + PathDelim;
}

std::string WithoutTrailingBackslash(const std::string& path) {
    if (!path.empty() && path.back() == PathDelim) return path.substr(0, path.size() - 1);
    return path;
}

std::string BaseFolder(const std::string& folder, const std::string& fallback) {
    return WithTrailingBackslash(folder.empty() ? fallback : folder);
}

std::string ExpandFileName(const std::string& path) {
    const std::string given = kDrivePaths ? ToPathDelim(path) : path;
    std::string absolute =
        RootLength(given) > 0 ? given : WithTrailingBackslash(CurrentDir()) + given;
    // The root stays as it is, its final delimiter left to the loop's joins ("//server/share"
    // gets one).
    size_t rootLength = RootLength(absolute);
    if (rootLength > 0 && absolute[rootLength - 1] != PathDelim)
        absolute.insert(rootLength++, 1, PathDelim);
    std::vector<std::string> parts;
    size_t start = rootLength;
    while (start <= absolute.size()) {
        size_t end = absolute.find(PathDelim, start);
        if (end == std::string::npos) end = absolute.size();
        const std::string part = absolute.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result = absolute.substr(0, rootLength > 0 ? rootLength - 1 : 0);
    for (const std::string& part : parts)
        result += PathDelim + part;
    const std::string last = FileNamePart(absolute);
    const bool trailing = absolute.back() == PathDelim || last == "." || last == "..";
    if (result.size() + 1 == rootLength || trailing) result += PathDelim;
    return result;
}

std::string ResolvePath(const std::string& folder, const std::string& name,
                        const std::string& fallback) {
    const std::string base = BaseFolder(folder, fallback);
    if (!name.empty()) {
        if (RootLength(kDrivePaths ? ToPathDelim(name) : name) > 0) return ExpandFileName(name);
        return ExpandFileName(base + name);
    }
    if (!FolderExists(base) && !folder.empty()) return kDrivePaths ? ToPathDelim(folder) : folder;
    if (folder.empty() && fallback.empty()) return WithTrailingBackslash(CurrentDir());
    return ExpandFileName(base);
}

std::string StoredName(const std::string& path, const std::string& folder, TQRStorePathMode mode) {
    const std::string base = ResolvePath(folder, "", folder);
    std::string full = ResolvePath(base, path, folder);
    if (!full.empty() && (full.back() == '/' || full.back() == '\\')) full.pop_back();
    if (!full.empty() && full.back() == '.') full.pop_back();

    std::string stored;
    switch (mode) {
    case spNoPath:
        stored = FileNamePart(full);
        break;
    case spRelativePath: {
        const std::string baseFolder = WithTrailingBackslash(base);
        const bool inside =
            full.size() > baseFolder.size() && full.compare(0, baseFolder.size(), baseFolder) == 0;
        stored = inside ? full.substr(baseFolder.size()) : full;
        break;
    }
    case spFullPath:
    case spFullPathWithDrive: // no drives: the same as the full path
    default:
        stored = full;
        break;
    }
    // A drive is kept only when asked for.
    if (kDrivePaths && mode != spFullPathWithDrive) stored.erase(0, RootLength(stored));
    // Every leading delimiter goes: a name the extraction would take as absolute is no use.
    stored.erase(0, std::min(stored.size(), stored.find_first_not_of("/\\")));
    return ToPathDelim(std::move(stored));
}

uint8_t LevelToMode(TQRCompressionLevel level) {
    switch (level) {
    case clNone:
        return 0;
    case clFastest:
        return 1;
    case clNormal:
        return 6;
    case clMax:
        return 9;
    }
    return 1;
}

TQRCompressionLevel ModeToLevel(uint8_t mode) {
    if (mode == 0) return clNone;
    if (mode <= 3) return clFastest;
    if (mode <= 6) return clNormal;
    return clMax;
}

int32_t BlockSizeForMode(uint8_t mode) {
    switch (ModeToLevel(mode)) {
    case clNone:
    case clNormal:
        return 1048576;
    case clFastest:
        return 524288;
    case clMax:
        return 1572864;
    }
    return 1048576;
}
