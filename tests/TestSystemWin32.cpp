// Under Wine a Windows program can start the Linux shell by its Windows name, but neither the
// end nor the exit status of a Linux program comes back (the process Wine reports ends at
// once, with status 2): the shell writes its status into a file, which appears whole when
// the command has ended.
#include "tests/TestSystem.h"

#include <windows.h>

#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsys {

std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                        nullptr, nullptr);
    return utf8;
}

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace

bool UnderWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

void SetEnv(const std::string& name, const std::string& value) {
    // The C runtime keeps no empty variable: an empty value removes it, as _wgetenv then sees.
    ::_wputenv_s(Widen(name).c_str(), Widen(value).c_str());
}

void UnsetEnv(const std::string& name) {
    ::_wputenv_s(Widen(name).c_str(), L"");
}

std::optional<std::string> GetEnv(const std::string& name) {
    const wchar_t* value = ::_wgetenv(Widen(name).c_str());
    if (value == nullptr) return std::nullopt;
    return Narrow(value);
}

const char* TempFolderVariable() {
    return "TMP";
}

int Shell(const std::string& command) {
    static std::atomic<unsigned> counter{0};
    const std::string base = TempRoot() + "/twk-shell-" + std::to_string(GetCurrentProcessId()) +
                             "-" + std::to_string(counter++);
    const std::string script = base + ".sh", runner = base + ".run", status = base + ".status";
    std::ofstream(script, std::ios::binary) << command << "\n";
    std::ofstream(runner, std::ios::binary)
        << "sh '" << script << "'\necho $? >'" << status << ".part'\nmv '" << status << ".part' '"
        << status << "'\n";
    // Wine splits the command line by the Windows rules: double quotes.
    std::wstring commandLine = Widen("sh \"" + runner + "\"");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    int result = -1;
    if (CreateProcessW(L"Z:\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        // Bounded, so that a shell that never ran fails its test instead of hanging it.
        const ULONGLONG deadline = GetTickCount64() + 600000;
        while (GetFileAttributesW(Widen(status).c_str()) == INVALID_FILE_ATTRIBUTES &&
               GetTickCount64() < deadline)
            Sleep(1);
        const std::string code = ReadAll(status);
        if (!code.empty()) {
            result = std::atoi(code.c_str());
            // The shell's way to say a signal ended the command.
            if (result > 128) result = -1;
        }
    }
    for (const std::string& file : {script, runner, status})
        DeleteFileW(Widen(file).c_str());
    return result;
}

std::string TempRoot() {
    // The current drive is the Unix root when the program runs from a Unix folder.
    std::error_code ec;
    if (std::filesystem::is_directory("/tmp", ec)) return "/tmp";
    return std::filesystem::temp_directory_path().string();
}

unsigned ModeOf(const std::string& path) {
    struct _stat64 st {};
    return ::_wstat64(Widen(path).c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

bool SetMode(const std::string& path, unsigned mode) {
    return ::_wchmod(Widen(path).c_str(), (mode & 0222) != 0 ? _S_IREAD | _S_IWRITE : _S_IREAD) ==
           0;
}

std::time_t ModifiedTimeOf(const std::string& path) {
    struct _stat64 st {};
    return ::_wstat64(Widen(path).c_str(), &st) == 0 ? static_cast<std::time_t>(st.st_mtime) : -1;
}

// SetFileTime rather than the C library's _wutime64, which cannot open a folder.
bool SetModifiedTime(const std::string& path, std::time_t t) {
    const HANDLE h = ::CreateFileW(Widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // 100 ns steps since 1601-01-01.
    const uint64_t ticks = (static_cast<uint64_t>(t) + 11644473600ull) * 10000000ull;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    const bool ok = ::SetFileTime(h, nullptr, &ft, &ft) != 0;
    ::CloseHandle(h);
    return ok;
}

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    ::localtime_s(&tm, &t);
    return tm;
}

bool RunsAsRoot() {
    return false;
}

unsigned CreationMask() {
    return 0;
}

void ReloadTimeZone() {
    ::_tzset();
}

// The exit code a killed process gets here.
constexpr UINT kKilled = 137;

TFileSizeLimit::TFileSizeLimit(unsigned long long) {}

TFileSizeLimit::~TFileSizeLimit() {
    (void)formerSoft_;
    (void)formerHard_;
    (void)formerHandler_;
}

TNoFreeDescriptors::TNoFreeDescriptors() = default;

TNoFreeDescriptors::~TNoFreeDescriptors() {
    (void)formerSoft_;
    (void)formerHard_;
}

void KillSelf() {
    TerminateProcess(GetCurrentProcess(), kKilled);
    std::abort();
}

bool ExitedWithZero(int status) {
    return status == 0;
}

bool WasKilled(int status) {
    return status == static_cast<int>(kKilled);
}

std::string DescriptorContents(int fd) {
    const __int64 position = ::_lseeki64(fd, 0, SEEK_CUR);
    std::string bytes;
    char buffer[65536];
    ::_lseeki64(fd, 0, SEEK_SET);
    for (int n; (n = ::_read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<size_t>(n));
    ::_lseeki64(fd, position, SEEK_SET);
    return bytes;
}

std::string ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return Narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

} // namespace testsys
