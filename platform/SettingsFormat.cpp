// The settings file's format and the set-up's keys, the same on every system; reading the
// file and finding it are the system's.
#include "platform/Settings.h"

#include <algorithm>
#include <sstream>

#include "platform/Text.h"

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
