#include "platform/Settings.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sstream>

#include "platform/Text.h"
#include "platform/win32/WinApi.h"

namespace {

std::string ExecutableFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return ".";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::string utf8 = win32::Narrow(path);
    return utf8.substr(0, utf8.find_last_of("/\\"));
}

} // namespace

TSettings TSettings::LoadFromFile(const std::string& fileName) {
    std::string text;
    const int fd = win32::OpenFd(fileName, O_RDONLY);
    int error = fd < 0 ? errno : 0;
    for (char buffer[4096]; fd >= 0;) {
        const int n = ::_read(fd, buffer, sizeof buffer);
        if (n < 0) error = errno;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    if (fd >= 0) ::_close(fd);
    if (error != 0) {
        throw ESettingsError("Cannot read the settings file \"" + fileName +
                             "\": " + std::strerror(error));
    }
    return Parse(text, fileName);
}

TSettings TSettings::Parse(const std::string& text, const std::string& fileName) {
    TSettings settings;
    settings.fileName_ = fileName;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // A comment is a whole line: values such as passwords may hold '#'.
        const std::string_view trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        const size_t eq = trimmed.find('=');
        const std::string key(eq == std::string::npos ? "" : Trim(trimmed.substr(0, eq)));
        if (key.empty()) {
            throw ESettingsError("The settings file \"" + fileName + "\" has a malformed line " +
                                 std::to_string(number) + "; expected \"key = value\"");
        }
        settings.values_[key] = Trim(trimmed.substr(eq + 1));
    }
    return settings;
}

bool TSettings::Has(const std::string& key) const {
    const auto it = values_.find(key);
    return it != values_.end() && !it->second.empty();
}

const std::string& TSettings::Value(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end() || it->second.empty()) {
        throw ESettingsError("The settings file \"" + fileName_ + "\" has no value for the key \"" +
                             key + "\"");
    }
    return it->second;
}

std::string SetupConfFileName() {
    const wchar_t* env = ::_wgetenv(L"TARNWICK_SETUP_CONF");
    if (env != nullptr && *env != L'\0') return win32::Narrow(env);
    return ExecutableFolder() + "\\setup.conf";
}

TSetupSettings TSetupSettings::Load(const std::string& fileName) {
    const TSettings settings = TSettings::LoadFromFile(fileName);
    TSetupSettings result;
    result.Server = settings.Value("server");
    result.ArchivePassword = settings.Value("archive_password");
    result.EnginePublicKey = settings.Value("engine_public_key");
    if (settings.Has("ca_file")) result.CaFile = settings.Value("ca_file");
    return result;
}

std::vector<std::string> TSetupSettings::EnginePublicKeys() const {
    std::vector<std::string> keys;
    size_t start = 0;
    while (start <= EnginePublicKey.size()) {
        const size_t comma = std::min(EnginePublicKey.find(',', start), EnginePublicKey.size());
        const std::string key(Trim(std::string_view(EnginePublicKey).substr(start, comma - start)));
        if (!key.empty()) keys.push_back(key);
        start = comma + 1;
    }
    return keys;
}
