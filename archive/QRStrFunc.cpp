#include "archive/QRStrFunc.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "archive/EQRException.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"

namespace {

constexpr char PathDelim = '/';

std::string CurrentDir() {
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return std::string(1, PathDelim);
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

} // namespace

std::string ToPathDelim(std::string path) {
    if (path.find('\\') == std::string::npos) return path; // the usual case, one memchr
    std::replace(path.begin(), path.end(), '\\', PathDelim);
    return path;
}

std::string FileNamePart(const std::string& path) {
    const size_t slash = path.find_last_of(PathDelim);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderPart(const std::string& path) {
    const size_t slash = path.find_last_of(PathDelim);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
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
    // One buffer cut short in place at each level: a name of thousands of elements must not
    // cost a copy of its parents per element, nor a stack frame each.
    std::string folder = WithoutTrailingBackslash(path);
    const auto exists = [&](size_t length) {
        struct stat st;
        const char saved = folder[length];
        folder[length] = '\0';
        const bool yes = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        folder[length] = saved;
        return yes;
    };
    // Ends of the missing levels, deepest first. The root (empty once its delimiter is gone)
    // always exists.
    std::vector<size_t> missing;
    size_t length = folder.size();
    while (length > 0 && !exists(length)) {
        missing.push_back(length);
        const size_t slash = folder.rfind(PathDelim, length - 1);
        // A relative path whose first element is missing has the empty text as its parent.
        if (slash == std::string::npos) RaiseQRError(QRCode::CannotCreatePath);
        length = slash;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const char saved = folder[*it];
        folder[*it] = '\0';
        const bool made = ::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST;
        folder[*it] = saved;
        if (!made || !exists(*it)) return false;
    }
    return true;
}

bool RemoveFolderTree(const std::string& path) {
    {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
        if (dir) {
            while (const dirent* entry = ::readdir(dir.get())) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                struct stat st;
                if (::lstat((path + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
                if (!RemoveFolderTree(path + name + PathDelim)) return false;
            }
        }
    }
    if (::rmdir(path.c_str()) == 0) return true;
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
    const std::string absolute =
        !path.empty() && path[0] == PathDelim ? path : WithTrailingBackslash(CurrentDir()) + path;
    std::vector<std::string> parts;
    size_t start = 0;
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
    std::string result;
    for (const std::string& part : parts)
        result += PathDelim + part;
    const std::string last = FileNamePart(absolute);
    const bool trailing = absolute.back() == PathDelim || last == "." || last == "..";
    if (result.empty() || trailing) result += PathDelim;
    return result;
}

std::string ResolvePath(const std::string& folder, const std::string& name,
                        const std::string& fallback) {
    const std::string base = BaseFolder(folder, fallback);
    if (!name.empty()) {
        if (name[0] == PathDelim) return ExpandFileName(name);
        return ExpandFileName(base + name);
    }
    if (!FolderExists(base) && !folder.empty()) return folder;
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
