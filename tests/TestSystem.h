#pragma once
// What tests ask of the system beside the code under test: the environment, peer tools run
// through the POSIX shell, file modes and times, the running program's path. Each system
// answers in its own file (TestSystemPosix.cpp, TestSystemWin32.cpp), so the tests read the
// same on both. Kept free of system headers, which clash with the platform layer's names.
#include <ctime>
#include <optional>
#include <string>

namespace testsys {

// Whether this system is Windows: for the skip of a test that only one system can run.
#if defined(_WIN32)
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

#if defined(_WIN32)
// UTF-8 and the wide text of Windows' own calls.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);
#endif

// Whether this Windows program runs under Wine, whose emulation differs from Windows in a few
// places a test can see.
bool UnderWine();

// On Windows an empty value removes the variable (the C runtime keeps none empty).
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);
std::optional<std::string> GetEnv(const std::string& name);
// The variable that names the temporary folder the system's own calls use.
const char* TempFolderVariable();

// Runs command with /bin/sh -c and returns its exit status, -1 when it ended otherwise.
// Windows programs reach the same shell (and the Linux tools) under Wine; there /tmp/...
// names the same file for the test and the tool.
int Shell(const std::string& command);

// The folder that fresh test folders go into: one the shell's tools see by the same name.
std::string TempRoot();

// Permission bits (07777) of a file, 0 when it cannot be examined; on Windows only the
// read-only attribute shows (0444 or 0666, folders 0777).
unsigned ModeOf(const std::string& path);
bool SetMode(const std::string& path, unsigned mode);
// Modification time, as the file (not a link's target) has it; -1 when unknown.
std::time_t ModifiedTimeOf(const std::string& path);
bool SetModifiedTime(const std::string& path, std::time_t t);
// The local calendar time of t.
std::tm LocalTime(std::time_t t);

// Every byte of the file an open descriptor refers to, read from its start (a write-only one
// too where the system can open it anew); its position stays.
std::string DescriptorContents(int fd);

// The running program's file, as the system names it.
std::string ExecutablePath();
// Whether permission checks pass whatever the modes say (root); never on Windows.
bool RunsAsRoot();
// The bits the process takes away from the modes of new files (umask); 0 on Windows.
unsigned CreationMask();
// Takes the time zone from TZ again (tzset).
void ReloadTimeZone();

// A peer the shell starts in the background (a server), ended when the object goes. command
// is one simple command; its standard output is kept for FirstLine.
class TBackgroundCommand {
public:
    explicit TBackgroundCommand(const std::string& command);
    ~TBackgroundCommand();
    TBackgroundCommand(const TBackgroundCommand&) = delete;
    TBackgroundCommand& operator=(const TBackgroundCommand&) = delete;

    // The first line of its output, once written (a server says there where it listens);
    // empty when the command ended without one.
    std::string FirstLine() const;

private:
    std::string files_;
};

// Sets or clears an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value)
        : name_(name), old_(GetEnv(name)) {
        if (value)
            SetEnv(name_, *value);
        else
            UnsetEnv(name_);
    }
    ~ScopedEnv() {
        if (old_)
            SetEnv(name_, *old_);
        else
            UnsetEnv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Files this process writes may not grow past a limit while the object lives: the write past
// it fails (EFBIG). Only POSIX systems have such a limit; elsewhere the object does nothing.
inline constexpr bool kFileSizeLimits = !kWindows;
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(unsigned long long bytes);
    ~TFileSizeLimit();
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    unsigned long long formerSoft_ = 0, formerHard_ = 0;
    void (*formerHandler_)(int) = nullptr;
};

// Takes every free descriptor number away from this process while the object lives (the
// descriptor limit set to the lowest free number). Only POSIX systems have such a limit.
inline constexpr bool kDescriptorLimits = !kWindows;
class TNoFreeDescriptors {
public:
    TNoFreeDescriptors();
    ~TNoFreeDescriptors();
    TNoFreeDescriptors(const TNoFreeDescriptors&) = delete;
    TNoFreeDescriptors& operator=(const TNoFreeDescriptors&) = delete;

private:
    unsigned long long formerSoft_ = 0, formerHard_ = 0;
};

// Ends this process at once, as a crash or a kill from outside would: no handler, no clean-up.
[[noreturn]] void KillSelf();
// What a death test's predicate is given (a wait status on POSIX, an exit code on Windows):
// whether the process exited with 0, whether KillSelf ended it.
bool ExitedWithZero(int status);
bool WasKilled(int status);

// A time zone in TZ's form ("JST-9") for the lifetime of the object.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone) : env_(std::in_place, "TZ", zone) {
        ReloadTimeZone();
    }
    ~ScopedTimeZone() {
        env_.reset();
        ReloadTimeZone();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<ScopedEnv> env_;
};

} // namespace testsys
