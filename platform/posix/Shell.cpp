/*
 * Gives Linux answers for the home folder, XDG base folders, a few special folders, the running
 * program and shortcuts, where a shortcut is a Desktop Entry file. When writing, DesktopEntryExec
 * quotes command arguments and DesktopEntryString applies the value escapes on top; when reading,
 * DesktopEntryValue undoes only the value escapes, and ShellLinkTarget undoes the quoting.
 * ShellExecuteOpen starts a program fully detached through a double fork, and learns whether exec
 * failed through a close-on-exec pipe.
 */
#include "platform/Shell.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/close_range.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/FileOps.h"

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one both give "".
    return value != nullptr ? value : "";
}

// The XDG base folder in variable, ignored unless absolute, else home + fallback.
std::string XdgBase(const char* variable, const char* fallback) {
    std::string value = Environment(variable);
    if (!value.empty() && value[0] == '/') return value;
    // For example, with XDG_CONFIG_HOME unset and HOME=/home/u, the config base is
    // /home/u/.config.
    return HomeFolder() + fallback;
}

// The value of one user-dirs.dirs line NAME="$HOME/sub" or NAME="/abs"; empty if malformed.
std::string UserDirValue(const std::string& quoted) {
    // The value must start with a double quote, a backslash makes the next character literal, and
    // a value with no closing quote gives an empty string.
    if (quoted.size() < 2 || quoted.front() != '"') return {};
    std::string value;
    size_t i = 1;
    for (; i < quoted.size() && quoted[i] != '"'; ++i) {
        if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
        value += quoted[i];
    }
    if (i >= quoted.size()) return {};
    // "$HOME" is expanded only when it is the whole value or is followed by '/', so "$HOMEX" is
    // left alone, is not absolute, and is rejected.
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
        return HomeFolder() + value.substr(5);
    }
    return !value.empty() && value[0] == '/' ? value : std::string();
}

// Undoes what DesktopEntryString escapes.
std::string UnescapeDesktopEntryString(const std::string& value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's':
            text += ' ';
            break;
        case 'n':
            text += '\n';
            break;
        case 't':
            text += '\t';
            break;
        case 'r':
            text += '\r';
            break;
        default:
            // Any other escaped character, including a backslash, stands for itself.
            text += value[i];
        }
    }
    return text;
}

bool IsExecReserved(char c) {
    // Characters that force an Exec argument into double quotes.
    return std::strchr(" \t\n\"'\\><~|&;$*?#()`", c) != nullptr;
}

// The status of a child that could not run the program, as shells report it.
constexpr int kCannotRunStatus = 127;
// Desktop Entry files are programs: a desktop runs only an executable one without asking.
constexpr mode_t kDesktopEntryMode = 0755;

// Sends errno to the parent through the exec-status pipe and ends the forked child.
[[noreturn]] void ChildFailed(int pipeFd) {
    // errno is read first because write may change it, and the exit status is the one shells use
    // for a program that could not run.
    const int error = errno;
    [[maybe_unused]] const ssize_t n = ::write(pipeFd, &error, sizeof error);
    ::_exit(kCannotRunStatus);
}

// In the forked child: runs argv in a session of its own through a second fork, so that
// nobody waits for it, with default signal handling, only the standard streams, and
// workingDir (when given) as its folder. A failure goes to statusFd as errno.
[[noreturn]] void RunDetached(char* const argv[], const char* workingDir, int statusFd) {
    // Only async-signal-safe calls from here on: other threads may hold locks.
    ::setsid();
    // The middle child exits 0 right after this fork, so the parent's waitpid returns at once and
    // the grandchild carries on alone.
    const pid_t grandchild = ::fork();
    if (grandchild < 0) ChildFailed(statusFd);
    if (grandchild > 0) ::_exit(0);
    // The signal mask survives exec, so signals blocked in this process are unblocked for the
    // program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &defaults, nullptr);
    // Nothing of this process beyond the three standard streams reaches the program.
    ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    if (workingDir != nullptr && ::chdir(workingDir) != 0) ChildFailed(statusFd);
    ::execv(argv[0], argv);
    // This is reached only when execv fails.
    ChildFailed(statusFd);
}

} // namespace

std::string HomeFolder() {
    std::string home = Environment("HOME");
    if (!home.empty()) return home;
    // getpwuid_r stores its strings in this scratch buffer; any failure, ERANGE included, falls
    // through to "/".
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return found->pw_dir;
    }
    return "/";
}

std::string XdgConfigHome() {
    return XdgBase("XDG_CONFIG_HOME", "/.config");
}

std::string XdgDataHome() {
    return XdgBase("XDG_DATA_HOME", "/.local/share");
}

std::string XdgStateHome() {
    return XdgBase("XDG_STATE_HOME", "/.local/state");
}

std::string XdgCacheHome() {
    return XdgBase("XDG_CACHE_HOME", "/.cache");
}

std::string XdgDesktopFolder() {
    std::string desktop = HomeFolder() + "/Desktop";
    // The "e" mode opens the file close-on-exec; without the file the default ~/Desktop stands.
    FILE* file = std::fopen((XdgConfigHome() + "/user-dirs.dirs").c_str(), "re");
    if (file == nullptr) return desktop;
    char line[4096];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::string text(line);
        // Strips the line endings, and lines of 4095 characters or more are read in pieces.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const std::string key = "XDG_DESKTOP_DIR=";
        if (text.rfind(key, 0) != 0) continue;
        const std::string value = UserDirValue(text.substr(key.size()));
        // Malformed values are skipped, and the last valid XDG_DESKTOP_DIR line wins.
        if (!value.empty()) desktop = value;
    }
    std::fclose(file);
    return desktop;
}

std::string GetSpecialFolderPath(int csidl, bool create) {
    std::string folder;
    switch (csidl) {
    case CSIDL_PROGRAMS:
        folder = XdgDataHome() + "/applications";
        break;
    case CSIDL_STARTUP:
        folder = XdgConfigHome() + "/autostart";
        break;
    case CSIDL_DESKTOPDIRECTORY:
        folder = XdgDesktopFolder();
        break;
    default:
        // Only these three CSIDL values are supported, and any other gives an empty string.
        return {};
    }
    if (!create) return folder;
    std::error_code error;
    // Creates the whole chain of folders, and errors are ignored because success is judged by
    // whether the folder exists afterwards.
    std::filesystem::create_directories(folder, error);
    return DirectoryExists(folder) ? folder : std::string();
}

std::string RunningProgramFile() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    // The /proc/self/exe link names the running program's file; an empty string means it could not
    // be read.
    return error ? std::string() : program.string();
}

std::string ShellLinkWorkingDir(const std::string& fileName) {
    return DesktopEntryValue(fileName, "Path");
}

std::string ShellLinkTarget(const std::string& fileName) {
    // The value is already free of string escapes; for example, Exec="/opt/my app/run" %f gives
    // /opt/my app/run.
    const std::string exec = DesktopEntryValue(fileName, "Exec");
    std::string program;
    const bool quoted = !exec.empty() && exec[0] == '"';
    for (size_t i = quoted ? 1 : 0; i < exec.size(); ++i) {
        const char c = exec[i];
        // A quoted program runs to its closing quote, and an unquoted one to the first space.
        if (quoted ? c == '"' : c == ' ') break;
        // "%%" stands for one '%': the first is skipped and the second is appended.
        if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            ++i;
        } else if (quoted && c == '\\' && i + 1 < exec.size()) {
            program += exec[++i];
            continue;
        }
        program += c;
    }
    return program;
}

bool ShellLinkStarts(const std::string& fileName, const std::string& program) {
    std::ifstream in(fileName, std::ios::binary);
    // Only the exact line CreateShellLink would write matches, since the file's lines are compared
    // without unescaping.
    const std::string exec = "Exec=" + DesktopEntryExec(program);
    for (std::string line; std::getline(in, line);)
        if (line == exec) return true;
    return false;
}

std::string DesktopEntryExec(const std::string& program) {
    // An empty program is quoted so the Exec field still holds an argument ("").
    bool quote = program.empty();
    for (const char c : program)
        quote = quote || IsExecReserved(c);
    std::string exec;
    if (quote) exec += '"';
    for (const char c : program) {
        if (c == '%') {
            exec += "%%";
            continue;
        }
        // Inside quotes, '"', '`', '$' and '\' get a backslash, while '%' is doubled whether
        // quoted or not; a\b becomes "a\\b", and the string escape then doubles each backslash
        // again.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) exec += '\\';
        exec += c;
    }
    if (quote) exec += '"';
    // The string-value escapes apply on top of the argument quoting.
    return DesktopEntryString(exec);
}

std::string DesktopEntryString(const std::string& value) {
    std::string escaped;
    for (size_t i = 0; i < value.size(); ++i) {
        switch (value[i]) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case ' ':
            // Only the first character needs \s, because spaces later in the value are not
            // trimmed.
            escaped += i == 0 ? "\\s" : " "; // readers trim a leading blank
            break;
        default:
            escaped += value[i];
        }
    }
    return escaped;
}

std::string DesktopEntryValue(const std::string& fileName, const std::string& key) {
    std::ifstream in(fileName, std::ios::binary);
    bool inMainGroup = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A group header switches groups, and only keys under [Desktop Entry] are read; the first
        // matching key wins.
        if (line.rfind('[', 0) == 0) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        // Blanks around the '=' are not part of the key or the value.
        const size_t eq = line.find('=');
        if (!inMainGroup || eq == std::string::npos || eq == 0) continue;
        // Spaces before '=' are trimmed from the key and spaces after it from the value, so "Exec
        // = foo" gives foo; min turns the npos of a blank value into an empty substring.
        const size_t keyEnd = line.find_last_not_of(' ', eq - 1);
        if (keyEnd == std::string::npos || line.substr(0, keyEnd + 1) != key) continue;
        const size_t value = std::min(line.find_first_not_of(' ', eq + 1), line.size());
        return UnescapeDesktopEntryString(line.substr(value));
    }
    return {};
}

bool CreateShellLink(const std::string& fileName, const std::string& displayName,
                     const std::string& target, const std::string& workingDir,
                     const std::vector<std::string>& arguments) {
    // The target and each argument are quoted separately and joined by single spaces.
    std::string exec = DesktopEntryExec(target);
    for (const std::string& argument : arguments)
        exec += ' ' + DesktopEntryExec(argument);
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=" +
                              DesktopEntryString(displayName) +
                              "\n"
                              "Exec=" +
                              exec +
                              "\n"
                              "Path=" +
                              DesktopEntryString(workingDir) + "\n";
    TCheckedFile file;
    // The mode is set only after the file was created, written and closed without a reported
    // error.
    return file.Create(fileName) && file.Write(entry) && file.Close() &&
           ::chmod(fileName.c_str(), kDesktopEntryMode) == 0;
}

bool ShellExecuteOpen(const std::string& fileName, const std::string& workingDir) {
    // The program is named as it was meant from here, before the child changes folder.
    std::string program = fileName;
    // A relative name is made absolute against the current folder before the child changes folder;
    // if the current folder cannot be read, the name stays as given.
    if (program.empty() || program[0] != '/') {
        std::error_code error;
        program = (std::filesystem::current_path(error) / program).string();
    }
    std::vector<char> path(program.begin(), program.end());
    path.push_back('\0');
    char* const argv[] = {path.data(), nullptr};

    int status[2];
    // Close-on-exec means a successful exec in the grandchild closes its copy of the write end.
    if (::pipe2(status, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(status[0]);
        ::close(status[1]);
        return false;
    }
    if (child == 0) RunDetached(argv, workingDir.empty() ? nullptr : workingDir.c_str(), status[1]);
    ::close(status[1]);
    int childStatus = 0;
    // Only the middle child is waited for, and it exits right after the second fork; EINTR is
    // retried.
    while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    // A read of 0 bytes is end of file, meaning exec succeeded; bytes read carry the child's
    // errno, which is passed on with a false result, and a failed read also gives false.
    while ((n = ::read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(status[0]);
    if (n > 0) errno = error;
    return n == 0;
}
