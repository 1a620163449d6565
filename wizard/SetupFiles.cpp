#include "wizard/SetupFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string FolderOf(const std::string& fileName) {
    const size_t slash = fileName.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : fileName.substr(0, slash);
}

std::string NameOf(const std::string& fileName) {
    const size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The names in a folder, sorted so that every run walks a tree the same way.
std::vector<std::string> SortedNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Join(const std::string& folder, const std::string& relative) {
    return relative.empty() ? folder : folder + '/' + relative;
}

} // namespace

std::string CauseText(int errnoValue) {
    std::string text = std::strerror(errnoValue);
    if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
        (text.size() < 2 || !std::isupper(static_cast<unsigned char>(text[1]))))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

mode_t NewFileMode() {
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

int WriteFileAtomically(const std::string& fileName, std::string_view bytes, mode_t mode) {
    std::string temp = FolderOf(fileName) + "/." + NameOf(fileName) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    const bool written = WriteAll(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    int error = written ? 0 : errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), fileName.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return error;
    }
    // The rename itself reaches the device with the folder.
    const int dir = ::open(FolderOf(fileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

// --- TTempFolder

TTempFolder::~TTempFolder() {
    Remove();
}

TTempFolder::TTempFolder(TTempFolder&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

TTempFolder& TTempFolder::operator=(TTempFolder&& other) noexcept {
    if (this != &other) {
        Remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

int TTempFolder::Create(const std::string& parent, const std::string& prefix) {
    Remove();
    std::string name = parent + '/' + prefix + "XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) return errno;
    path_ = name;
    return 0;
}

void TTempFolder::Remove() {
    if (path_.empty()) return;
    std::error_code error;
    fs::remove_all(path_, error);
    path_.clear();
}

// --- TFolderPath

int TFolderPath::Create(const std::string& path) {
    made_.clear();
    failed_.clear();
    // The folders from the outermost missing one inwards.
    std::vector<std::string> missing;
    for (std::string folder = path; !folder.empty() && folder != "/" && folder != ".";
         folder = FolderOf(folder)) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) break;
            failed_ = folder;
            return ENOTDIR;
        }
        missing.push_back(folder);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) {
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
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
        ::rmdir(it->c_str());
    made_.clear();
}

// --- TInstallCommit

TInstallCommit::TInstallCommit(std::string source, std::string target, std::string backupFolder)
    : source_(std::move(source)), target_(std::move(target)), backup_(std::move(backupFolder)) {}

bool TInstallCommit::Fail(const std::string& path, int error, std::string problem) {
    FailedPath = path;
    FailedErrno = error;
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
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            const std::string relative = folder.empty() ? *it : folder + '/' + *it;
            struct stat st {};
            if (::lstat(Join(source_, relative).c_str(), &st) != 0)
                return Fail(Join(target_, relative), errno);
            if (S_ISDIR(st.st_mode)) {
                if (!MoveFolder(relative, st.st_mode & 07777)) return false;
                pending.push_back(relative);
            } else if (S_ISREG(st.st_mode)) {
                if (!MoveFile(relative)) return false;
            }
            // Nothing else is unpacked; anything else in the tree is not moved.
        }
    }
    return true;
}

bool TInstallCommit::MoveFolder(const std::string& relative, mode_t mode) {
    Folders.push_back(relative);
    const std::string target = Join(target_, relative);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        return Fail(target, EEXIST, "a file is in the way of this folder");
    }
    if (errno != ENOENT) return Fail(target, errno);
    if (::mkdir(target.c_str(), 0700) != 0) return Fail(target, errno);
    done_.push_back({TDone::dnFolder, target, {}});
    CreatedFolders.push_back(relative);
    ::chmod(target.c_str(), mode);
    return true;
}

bool TInstallCommit::MoveFile(const std::string& relative) {
    const std::string source = Join(source_, relative);
    const std::string target = Join(target_, relative);
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) return Fail(target, errno);
        if (::rename(source.c_str(), target.c_str()) != 0) return Fail(target, errno);
        done_.push_back({TDone::dnFile, target, {}});
        CreatedFiles.push_back(relative);
        return true;
    }
    if (S_ISDIR(st.st_mode)) return Fail(target, EISDIR, "a folder is in the way of this file");
    const std::string backup = backup_ + '/' + std::to_string(++backups_);
    if (::rename(target.c_str(), backup.c_str()) != 0) return Fail(target, errno);
    if (::rename(source.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::rename(backup.c_str(), target.c_str());
        return Fail(target, error);
    }
    done_.push_back({TDone::dnReplaced, target, backup});
    ReplacedFiles.push_back(relative);
    return true;
}

void TInstallCommit::Undo() {
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
        switch (it->Kind) {
        case TDone::dnFolder:
            ::rmdir(it->Target.c_str());
            break;
        case TDone::dnFile:
            ::unlink(it->Target.c_str());
            break;
        case TDone::dnReplaced:
            ::rename(it->Backup.c_str(), it->Target.c_str());
            break;
        }
    }
    done_.clear();
    CreatedFolders.clear();
    CreatedFiles.clear();
    ReplacedFiles.clear();
    Folders.clear();
}
