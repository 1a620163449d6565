#pragma once
// Files that must not outlive an interrupted run: a program that ends on a signal removes the
// ones still registered (RemoveRegisteredTempFiles is async-signal-safe). A registration
// lasts as long as its TTempFileMark.
#include <string>

class TTempFileMark {
public:
    TTempFileMark() = default;
    explicit TTempFileMark(const std::string& path) { Set(path); }
    ~TTempFileMark() { Clear(); }
    TTempFileMark(const TTempFileMark&) = delete;
    TTempFileMark& operator=(const TTempFileMark&) = delete;

    // Registers path (replacing an earlier one of this mark). A path that does not fit a
    // slot, or a full table, is not registered: the file is then only removed by its owner.
    void Set(const std::string& path);
    void Clear() noexcept;
    // mkostemp(pattern, flags), close-on-exec always, with the new file registered before
    // SIGINT, SIGTERM or SIGHUP can be handled. The descriptor, or -1 with errno set.
    int CreateFile(std::string& pattern, int flags = 0);

private:
    int slot_ = -1;
};

// Unlinks every registered file. Safe inside a signal handler.
void RemoveRegisteredTempFiles() noexcept;

// From now on SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl+C, Ctrl+Break and the console
// closing) remove the registered files, then end the process as they would have.
void RemoveTempFilesOnInterrupt();
