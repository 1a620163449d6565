/*
 * Implements the set-up's all-or-nothing file work: path helpers, whole-file reads and atomic
 * writes, recursive removal, a self-removing temporary folder, folder creation along a path, and
 * the commit that moves an unpacked tree into the install folder. TInstallCommit::Run walks the
 * source tree and hands each entry to MoveFolder or MoveFile. Each change they make is logged in
 * done_, and Fail sets the failure fields and calls Undo, which replays done_ backwards.
 * TFolderPath likewise keeps made_ so that its Undo removes only what Create made.
 */
#include "wizard/SetupFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/FileHandles.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/FolderOps.h"
#include "platform/Paths.h"
#include "platform/SystemTraits.h"

namespace {

// The delimiters a path may hold on this system.
constexpr const char* kDelimiters = kDrivePaths ? "/\\" : "/";

// The names in a folder, sorted so that every run walks a tree the same way.
std::vector<std::string> SortedNames(const std::string& folder) {
    std::vector<std::string> names;
    ListFolder(folder, names);
    std::sort(names.begin(), names.end());
    return names;
}

// The relative path's own form ('/' between its parts), below folder.
std::string Join(const std::string& folder, const std::string& relative) {
    // An empty relative stands for the folder itself, so the root of the walk in Run is source_ or
    // target_ unchanged rather than the folder with a delimiter appended.
    return relative.empty() ? folder : JoinPath(folder, relative);
}

} // namespace

std::string JoinPath(const std::string& folder, const std::string& relative) {
    std::string path = folder;
    // A delimiter is added only when folder does not already end in one, so JoinPath("C:\\x\\",
    // "a/b") gives "C:\\x\\a\\b" on a system with drives; an empty folder also gets one, so
    // JoinPath("", "a") starts at the delimiter.
    if (path.empty() || std::strchr(kDelimiters, path.back()) == nullptr) path += kPathDelimiter;
    for (const char c : relative)
        path += c == '/' ? kPathDelimiter : c;
    return path;
}

bool IsAbsolutePath(const std::string& path) {
    const auto delimiter = [&path](size_t i) {
        // The path[i] != 0 test is needed because strchr also matches the terminating nul, which
        // would make an embedded zero byte count as a delimiter.
        return i < path.size() && std::strchr(kDelimiters, path[i]) != nullptr && path[i] != 0;
    };
    if (!kDrivePaths) return delimiter(0);
    // "C:\\x" and "c:/x" count, and so does "\\\\server\\share" through its two leading
    // delimiters; the drive-relative "C:x" and the single-rooted "\\x" do not.
    const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                       path[1] == ':' && delimiter(2);
    return drive || (delimiter(0) && delimiter(1));
}

std::string WithoutTrailingDelimiter(std::string path) {
    // Stopping where ParentFolder returns the path itself keeps a root whole, so "/" stays "/"
    // while "/opt/app//" becomes "/opt/app".
    while (!path.empty() && std::strchr(kDelimiters, path.back()) != nullptr && path.back() != 0 &&
           ParentFolder(path) != path)
        path.pop_back();
    return path;
}

bool SameFolder(const std::string& a, const std::string& b) {
    const auto comparable = [](const std::string& path) {
        std::string text = WithoutTrailingDelimiter(path);
        // With drives, both sides are lowercased and '/' becomes '\\', so "C:/Apps/" and
        // "c:\\apps" compare equal.
        if (kDrivePaths)
            for (char& c : text)
                c = c == '/' ? '\\'
                             : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    // An empty a never names a folder, not even when b is empty as well.
    return !a.empty() && comparable(a) == comparable(b);
}

std::string CauseText(int errnoValue) {
    std::string text = std::strerror(errnoValue);
    // Only the first letter is lowered, so "Permission denied" reads "permission denied" inside a
    // sentence; when the first two letters are both capitals, an acronym is assumed and the text
    // is left as it is.
    if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
        (text.size() < 2 || !std::isupper(static_cast<unsigned char>(text[1]))))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

uint32_t NewFileMode() {
    // With a umask of 022 this gives 0644; with 077, 0600.
    return 0666 & ~FileCreationMask();
}

int WriteFileAtomically(const std::string& fileName, std::string_view bytes, uint32_t mode) {
    TReplacementFile file;
    const auto size = static_cast<int64_t>(bytes.size());
    // Falls back to EIO when the file object holds no error of its own, as after a short write
    // that set none.
    const auto failure = [&file] { return file.LastError() != 0 ? file.LastError() : EIO; };
    if (!file.Open(fileName) || file.Write(bytes.data(), size) != size) return failure();
    // Until the commit the file has no name of its own: on failure the destructor drops it.
    if (!SetHandleMode(file.Handle(), mode)) return errno;
    return file.Commit() ? 0 : failure();
}

int ReadWholeFile(const std::string& path, std::string& bytes) {
    const int fd = OpenFileHandle(path, ohRead);
    if (fd < 0) return errno;
    bytes.clear();
    char buffer[1 << 16];
    for (;;) {
        const int64_t n =
            ReadFileHandleAt(fd, buffer, sizeof buffer, static_cast<int64_t>(bytes.size()));
        if (n <= 0) {
            // errno is taken before CloseFileHandle, which could change it.
            const int error = n < 0 ? errno : 0;
            CloseFileHandle(fd);
            return error;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

void RemoveTree(const std::string& path) {
    TFileStatus status;
    // A path that cannot be looked at, such as a missing one, is left alone; failures of RemoveDir
    // and DeleteFile below are not reported either, so whatever cannot be removed simply stays.
    if (!GetFileStatus(path, status, false)) return;
    if (status.IsFolder()) {
        std::vector<std::string> names;
        ListFolder(path, names);
        for (const std::string& name : names)
            RemoveTree(JoinPath(path, name));
        RemoveDir(path);
    } else if (!DeleteFile(path)) {
        // A link to a folder is one on Windows.
        RemoveDir(path);
    }
}

// --- TTempFolder

TTempFolder::~TTempFolder() {
    Remove();
}

TTempFolder::TTempFolder(TTempFolder&& other) noexcept : path_(std::move(other.path_)) {
    // Cleared so that the moved-from object's destructor and Remove find nothing to delete.
    other.path_.clear();
}

TTempFolder& TTempFolder::operator=(TTempFolder&& other) noexcept {
    if (this != &other) {
        // The folder this object held is deleted before it takes over the other's path.
        Remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

int TTempFolder::Create(const std::string& parent, const std::string& prefix) {
    Remove();
    // On failure path_ is empty, so Path() is empty and the errno from MakeTempFolder is returned.
    path_ = MakeTempFolder(parent, prefix);
    return path_.empty() ? errno : 0;
}

void TTempFolder::Remove() {
    if (path_.empty()) return;
    RemoveTree(path_);
    path_.clear();
}

// --- TFolderPath

int TFolderPath::Create(const std::string& path) {
    made_.clear();
    failed_.clear();
    // The folders from the outermost missing one inwards.
    std::vector<std::string> missing;
    // Walks upwards until an existing folder, ".", or a root. For "/opt/a/b" with only "/opt"
    // present, missing becomes ["/opt/a/b", "/opt/a"] and is created in reverse order; a
    // non-folder anywhere on the way gives ENOTDIR with nothing made.
    for (std::string folder = path; !folder.empty() && folder != ".";) {
        TFileStatus status;
        if (GetFileStatus(folder, status)) {
            if (status.IsFolder()) break;
            failed_ = folder;
            return ENOTDIR;
        }
        missing.push_back(folder);
        const std::string parent = ParentFolder(folder);
        if (parent == folder) break;
        folder = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted when the folder appeared between the check and the create; such a
        // folder still goes into made_.
        if (!CreateDir(*it) && errno != EEXIST) {
            const int error = errno;
            failed_ = *it;
            Undo();
            return error;
        }
        made_.push_back(*it);
    }
    return 0;
}

void TFolderPath::Undo() {
    // made_ runs outermost first, so it is walked in reverse to remove the deepest folder first.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
        RemoveDir(*it);
    made_.clear();
}

// --- TInstallCommit

TInstallCommit::TInstallCommit(std::string source, std::string target, std::string backupFolder)
    : source_(std::move(source)), target_(std::move(target)), backup_(std::move(backupFolder)) {}

bool TInstallCommit::Fail(const std::string& path, int error, std::string problem) {
    FailedPath = path;
    FailedErrno = error;
    // An empty problem takes the system's words for error; Undo then restores the target, and the
    // constant false lets callers return Fail(...) directly.
    Problem = problem.empty() ? CauseText(error) : std::move(problem);
    Undo();
    return false;
}

bool TInstallCommit::Run() {
    // Depth first, each folder before what it holds.
    std::vector<std::string> pending = {""};
    while (!pending.empty()) {
        const std::string folder = pending.back();
        pending.pop_back();
        const std::vector<std::string> names = SortedNames(Join(source_, folder));
        // Names are visited in reverse, so folders are pushed in reverse order and popped
        // alphabetically first; each folder is made by MoveFolder before its own names are listed.
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            const std::string relative = folder.empty() ? *it : folder + '/' + *it;
            TFileStatus status;
            if (!GetFileStatus(Join(source_, relative), status, false))
                return Fail(Join(target_, relative), errno);
            if (status.IsFolder()) {
                // Only the permission bits of the source folder's mode are passed on.
                if (!MoveFolder(relative, status.Mode & 07777)) return false;
                pending.push_back(relative);
            } else if (status.IsFile()) {
                if (!MoveFile(relative)) return false;
            }
            // Nothing else is unpacked; anything else in the tree is not moved.
        }
    }
    return true;
}

bool TInstallCommit::MoveFolder(const std::string& relative, uint32_t mode) {
    // Folders is appended before any check, so it also lists folders that already existed.
    Folders.push_back(relative);
    const std::string target = Join(target_, relative);
    TFileStatus status;
    if (GetFileStatus(target, status)) {
        // An existing folder is reused and not put into done_, so Undo leaves it in place.
        if (status.IsFolder()) return true;
        return Fail(target, EEXIST, "a file is in the way of this folder");
    }
    // errno still holds the failure of GetFileStatus above; only ENOENT means the name is free.
    if (errno != ENOENT) return Fail(target, errno);
    // Made as 0700 first and then given the source's mode; a failure of SetFileMode is passed
    // over.
    if (!CreateDir(target, 0700)) return Fail(target, errno);
    done_.push_back({TDone::dnFolder, target, {}});
    CreatedFolders.push_back(relative);
    SetFileMode(target, mode);
    return true;
}

bool TInstallCommit::MoveFile(const std::string& relative) {
    const std::string source = Join(source_, relative);
    const std::string target = Join(target_, relative);
    TFileStatus status;
    if (!GetFileStatus(target, status, false)) {
        if (errno != ENOENT) return Fail(target, errno);
        if (!RenameFile(source, target)) return Fail(target, errno);
        done_.push_back({TDone::dnFile, target, {}});
        CreatedFiles.push_back(relative);
        return true;
    }
    if (status.IsFolder()) return Fail(target, EISDIR, "a folder is in the way of this file");
    // Backups are numbered 1, 2, 3 and so on inside backup_, so no two replaced files of one
    // commit share a backup name.
    const std::string backup = JoinPath(backup_, std::to_string(++backups_));
    if (!RenameFile(target, backup)) return Fail(target, errno);
    if (!RenameFile(source, target)) {
        const int error = errno;
        // This step is not yet in done_, so the backup is put back here before Fail undoes the
        // earlier steps.
        RenameFile(backup, target);
        return Fail(target, error);
    }
    done_.push_back({TDone::dnReplaced, target, backup});
    ReplacedFiles.push_back(relative);
    return true;
}

void TInstallCommit::Undo() {
    // Reverse order removes files before the folders that hold them, so RemoveDir finds those
    // folders empty.
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
        switch (it->Kind) {
        case TDone::dnFolder:
            RemoveDir(it->Target);
            break;
        case TDone::dnFile:
            DeleteFile(it->Target);
            break;
        case TDone::dnReplaced:
            RenameFile(it->Backup, it->Target);
            break;
        }
    }
    done_.clear();
    // The lists are emptied so that after a failure they report nothing done.
    CreatedFolders.clear();
    CreatedFiles.clear();
    ReplacedFiles.clear();
    Folders.clear();
}
