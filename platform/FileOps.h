#pragma once
// Small file-system operations for the wizard's working steps. Each answers success or
// failure and leaves errno set on failure; only RaiseError and WriteFileChecked raise.
#include <string>
#include <string_view>

#include "platform/InOutError.h"
#include "platform/Streams.h"
#include "platform/SystemTraits.h"
#include "platform/TempFileRegistry.h"

// Creates exactly one folder (permissions mode less the umask; Windows has none); fails when it
// exists already or its parent is missing.
bool CreateDir(const std::string& path, unsigned mode = 0777);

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
// an EInOutError. Closes quietly on destruction if still open.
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
    // The EInOutError for the last failure.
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

// ---- Files that replace another only when complete -----------------------------------------

// A new file whose bytes replace target's only when Commit succeeds. It is written as an
// unnamed file in target's folder (O_TMPFILE), so a process killed at any moment leaves no
// trace; where the file system has no unnamed files it is a hidden ".NAME.XXXXXX" file that
// the destructor and the signal handlers remove (it is registered in TempFileRegistry.h). The
// replaced file's permissions are kept. Every failure leaves errno in LastError() for the message.
class TReplacementFile : public TStream {
public:
    TReplacementFile() = default;
    ~TReplacementFile() override;
    TReplacementFile(const TReplacementFile&) = delete;
    TReplacementFile& operator=(const TReplacementFile&) = delete;

    // Makes the file in target's folder; false on failure.
    bool Open(const std::string& target);
    // Flushes the file, puts it in place of target in one rename and flushes the folder.
    // Afterwards this stream is the target file itself. False on failure: target is as it was.
    bool Commit();
    // Drops the file; target stays as it was.
    void Discard() noexcept;

    bool IsOpen() const { return fd_ >= 0; }
    bool Committed() const { return committed_; }
    int LastError() const { return lastError_; }
    const std::string& Target() const { return target_; }
    int Handle() const { return fd_; }

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    // EWriteError on failure (LastError set).
    void SetSize(int64_t newSize) override;
    // Counts bytes put into the file behind the stream's back (CopyStreamBytes).
    void NoteWritten(int64_t count);

private:
    bool Fail();
    bool LinkUnnamed(std::string& linked);

    int fd_ = -1;
    std::string target_;
    std::string folder_;
    std::string tempName_; // the named file, when the file system has no unnamed ones
    TTempFileMark tempMark_;
    int64_t unflushed_ = 0; // bytes written since the disk was last asked to take them
    bool committed_ = false;
    int lastError_ = 0;
};

// Copies count bytes from source's position to dest's position (both advance), through
// copy_file_range when both are files, else through a buffer. EReadError / EWriteError when
// either falls short.
void CopyStreamBytes(TStream& source, TStream& dest, int64_t count);
