#pragma once
// File work of the set-up steps that must leave nothing half-done: whole-file writes that
// replace a file only once the new one is complete, private temporary folders, install
// folders made along a path, and moving an unpacked tree into place as one change.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileStatus.h"
#include "platform/SystemTraits.h"

// folder, the delimiter and relative, whose '/' become the system's delimiter.
std::string JoinPath(const std::string& folder, const std::string& relative);
// True for a path that starts at a root: '/', or where paths have drives "C:\" or a UNC name.
bool IsAbsolutePath(const std::string& path);
// path without the delimiters at its end; a root stays whole.
std::string WithoutTrailingDelimiter(std::string path);

// True when a and b name one folder as the system compares names: a delimiter at the end does
// not count, nor, where paths have drives, case or '/' against '\'.
bool SameFolder(const std::string& a, const std::string& b);

// A system error in the user's words: "permission denied", "no space left on device".
std::string CauseText(int errnoValue);

// Writes bytes to a temporary file beside fileName, flushes it to the device, gives it mode
// and renames it over fileName. Returns 0, or the errno of the failing step; on failure
// fileName is as it was and the temporary file is gone.
int WriteFileAtomically(const std::string& fileName, std::string_view bytes, uint32_t mode);

// The mode a new file gets: 0666 less the umask.
uint32_t NewFileMode();

// The bytes of a file; 0, or the errno of the failure.
int ReadWholeFile(const std::string& path, std::string& bytes);

// Removes path and, for a folder, everything in it; links are removed, never followed.
void RemoveTree(const std::string& path);

// A folder of this run's own (mkdtemp, mode 0700), removed with everything in it when the
// object goes.
class TTempFolder {
public:
    TTempFolder() = default;
    ~TTempFolder();
    TTempFolder(TTempFolder&& other) noexcept;
    TTempFolder& operator=(TTempFolder&& other) noexcept;

    // A new folder named prefix + six random characters inside parent; errno on failure.
    int Create(const std::string& parent, const std::string& prefix);
    const std::string& Path() const { return path_; }
    void Remove();

private:
    std::string path_;
};

// Makes a folder and the parents it lacks, remembering which it made so that a failed run
// can take exactly those away again.
class TFolderPath {
public:
    // errno of the first folder that could not be made (then nothing made stays), else 0.
    int Create(const std::string& path);
    // Removes the folders Create made, deepest first, each only if it is empty.
    void Undo();
    const std::vector<std::string>& Made() const { return made_; }
    // The folder that could not be made, after a failed Create.
    const std::string& FailedFolder() const { return failed_; }

private:
    std::vector<std::string> made_;
    std::string failed_;
};

// Moves every file and folder of an unpacked tree (source) into the install folder (target)
// as one change. A file already there is replaced; it is kept in backupFolder until the move
// completes. On a failure every step done so far is undone: new files and folders are
// removed and replaced files are put back.
class TInstallCommit {
public:
    TInstallCommit(std::string source, std::string target, std::string backupFolder);

    // True when everything is in place. On false, FailedPath and FailedErrno say what could
    // not be done, Problem says it in words ("a folder is in the way"), and the target is as
    // before.
    bool Run();

    // Paths relative to the target that did not exist before: folders and files.
    std::vector<std::string> CreatedFolders;
    std::vector<std::string> CreatedFiles;
    // Files that existed and were replaced.
    std::vector<std::string> ReplacedFiles;
    // Every folder of the tree, whether it was there before or not.
    std::vector<std::string> Folders;

    std::string FailedPath;
    int FailedErrno = 0;
    std::string Problem;

private:
    struct TDone {
        enum { dnFolder, dnFile, dnReplaced } Kind;
        std::string Target;
        std::string Backup;
    };
    bool MoveFolder(const std::string& relative, uint32_t mode);
    bool MoveFile(const std::string& relative);
    bool Fail(const std::string& path, int error, std::string problem = {});
    void Undo();

    std::string source_, target_, backup_;
    std::vector<TDone> done_;
    int backups_ = 0;
};
