#pragma once
// Small file-system operations for the wizard's working steps. Each answers success or
// failure and leaves errno set on failure; only RaiseError and WriteFileChecked raise.
#include <string>
#include <string_view>

#include "platform/InOutError.h"

// Creates exactly one folder; fails when it exists already or its parent is missing.
bool CreateDir(const std::string& path);

// Deletes one file (never a folder).
bool DeleteFile(const std::string& fileName);

// True for an existing regular file (links followed).
bool FileExists(const std::string& fileName);

// True for an existing folder (links followed).
bool DirectoryExists(const std::string& path);

// Gives a stored program file the mode 0755 so that it can be started.
bool MakeExecutable(const std::string& fileName);

// A write-only file whose every step (create or truncate, write, flush, close) reports its
// own failure. Callers decide which failures matter: RaiseError() turns the last one into
// the runtime's input/output error. Closes quietly on destruction if still open.
class TCheckedFile {
public:
    TCheckedFile() = default;
    ~TCheckedFile();
    TCheckedFile(const TCheckedFile&) = delete;
    TCheckedFile& operator=(const TCheckedFile&) = delete;

    // Creates the file or truncates an existing one, mode 0666 less the umask.
    bool Create(const std::string& fileName);
    // Writes all bytes or fails.
    bool Write(std::string_view bytes);
    // Pushes the written bytes to the device.
    bool Flush();
    // Closes the file; a failure here may mean data written earlier was lost.
    bool Close();

    bool IsOpen() const { return fd_ >= 0; }
    // errno of the last failed step, 0 when none failed.
    int LastError() const { return lastError_; }
    // The runtime's input/output error for the last failure.
    EInOutError Error() const { return EInOutError::FromErrno(lastError_); }
    [[noreturn]] void RaiseError() const { throw Error(); }

private:
    bool Fail();
    int fd_ = -1;
    int lastError_ = 0;
};

// Writes the whole file (create or truncate, write, close), raising EInOutError on the first
// failing step.
void WriteFileChecked(const std::string& fileName, std::string_view bytes);
