/*
 * The POSIX answers to testsys, mostly one libc or system call each. Shell goes through
 * std::system. The two limit classes save the current soft and hard limits in the constructor and
 * set them back in the destructor. Descriptor contents and the program's path come from
 * /proc/self.
 */
#include "tests/TestSystem.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsys {

// A POSIX build never runs under Wine.
bool UnderWine() {
    return false;
}

void SetEnv(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnv(const std::string& name) {
    ::unsetenv(name.c_str());
}

std::optional<std::string> GetEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

const char* TempFolderVariable() {
    return "TMPDIR";
}

int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    // system gives -1 when no shell could be started, and a command ended by a signal also maps to
    // -1, as TestSystem.h promises.
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string TempRoot() {
    return std::filesystem::temp_directory_path().string();
}

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    // stat follows links, unlike the lstat in ModifiedTimeOf.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool SetMode(const std::string& path, unsigned mode) {
    return ::chmod(path.c_str(), mode) == 0;
}

std::time_t ModifiedTimeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

bool SetModifiedTime(const std::string& path, std::time_t t) {
    const timespec times[2] = {{t, 0}, {t, 0}};
    // The access and modification times are both set to t. Flag 0 follows a link to its target.
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
}

bool RunsAsRoot() {
    return ::geteuid() == 0;
}

unsigned CreationMask() {
    // The mask can only be read by setting it, so 022 is set briefly and the old value is put back
    // at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

void ReloadTimeZone() {
    ::tzset();
}

TFileSizeLimit::TFileSizeLimit(unsigned long long bytes) {
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
    // process. The destructor restores the limit before the handler.
    formerHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    formerSoft_ = limit.rlim_cur;
    formerHard_ = limit.rlim_max;
    // Only the soft limit changes; the hard limit is kept as it was.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

TFileSizeLimit::~TFileSizeLimit() {
    const rlimit former{formerSoft_, formerHard_};
    ::setrlimit(RLIMIT_FSIZE, &former);
    std::signal(SIGXFSZ, formerHandler_);
}

TNoFreeDescriptors::TNoFreeDescriptors() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    formerSoft_ = limit.rlim_cur;
    formerHard_ = limit.rlim_max;
    // open returns the lowest free number. That number becomes the soft limit, so the next open
    // fails with EMFILE. If open fails here, nothing is changed, and the destructor only writes
    // back the same values.
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowestFree < 0) return;
    ::close(lowestFree);
    limit.rlim_cur = static_cast<rlim_t>(lowestFree);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

TNoFreeDescriptors::~TNoFreeDescriptors() {
    const rlimit former{formerSoft_, formerHard_};
    ::setrlimit(RLIMIT_NOFILE, &former);
}

void KillSelf() {
    ::raise(SIGKILL);
    ::_exit(137);
}

bool ExitedWithZero(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool WasKilled(int status) {
    // Only SIGKILL counts, so a death by any other signal is not a kill here.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::string DescriptorContents(int fd) {
    // Opened anew for reading: the descriptor may be a write-only one.
    std::ifstream in("/proc/self/fd/" + std::to_string(fd), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string ExecutablePath() {
    // canonical resolves the /proc/self/exe link to the program's file.
    return std::filesystem::canonical("/proc/self/exe").string();
}

} // namespace testsys
