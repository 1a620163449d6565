// The settings file's format, reading it and the set-up's keys, the same on every system;
// finding the file is the system's.
#include "platform/Settings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/FileHandles.h"
#include "platform/SystemCalls.h"
#include "platform/Text.h"

namespace {

void AppendUtf8(char32_t cp, std::string& out) {
    // Standard UTF-8 by range: U+00E9 gives C3 A9, U+20AC gives E2 82 AC, and U+1F600 gives F0 9F
    // 98 80.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16 after its byte-order mark, as UTF-8; false for an odd length or a lone surrogate.
bool Utf16ToUtf8(std::string_view bytes, bool bigEndian, std::string& out) {
    if (bytes.size() % 2 != 0) return false;
    const auto unit = [&](size_t at) {
        // Little-endian puts the high byte second, so the bytes FF 00 read as U+00FF.
        const auto hi = static_cast<unsigned char>(bytes[at + (bigEndian ? 0 : 1)]);
        const auto lo = static_cast<unsigned char>(bytes[at + (bigEndian ? 1 : 0)]);
        return static_cast<char32_t>(hi << 8 | lo);
    };
    for (size_t at = 0; at < bytes.size(); at += 2) {
        char32_t cp = unit(at);
        // A low surrogate may only follow a high one; met first, it fails the whole file.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate in the last unit has no partner and fails. The pair D83D DE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and the extra += 2 skips the low unit.
            if (at + 2 >= bytes.size()) return false;
            const char32_t low = unit(at + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        }
        AppendUtf8(cp, out);
    }
    return true;
}

// The file's text as UTF-8: editors such as Notepad save it with a byte-order mark, in UTF-8
// or in UTF-16.
std::string SettingsText(std::string_view raw, const std::string& fileName) {
    constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF", kUtf16Le = "\xFF\xFE",
                               kUtf16Be = "\xFE\xFF";
    // The UTF-8 mark is dropped, and text without any mark is passed through unchanged.
    if (raw.substr(0, kUtf8Mark.size()) == kUtf8Mark) return std::string(raw.substr(3));
    const bool le = raw.substr(0, 2) == kUtf16Le, be = raw.substr(0, 2) == kUtf16Be;
    if (!le && !be) return std::string(raw);
    std::string text;
    // be selects the byte order; the two mark bytes are not part of the text.
    if (!Utf16ToUtf8(raw.substr(2), be, text)) {
        throw ESettingsError("The settings file \"" + fileName +
                             "\" starts as UTF-16 but is not valid UTF-16");
    }
    return text;
}

} // namespace

TSettings TSettings::Parse(const std::string& raw, const std::string& fileName) {
    TSettings settings;
    settings.fileName_ = fileName;
    std::istringstream lines(SettingsText(raw, fileName));
    std::string line;
    // number counts every line, blank and comment lines included, so the error names the file's
    // own line.
    for (int number = 1; std::getline(lines, line); ++number) {
        // A comment is a whole line: values such as passwords may hold '#'.
        const std::string_view trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        const size_t eq = trimmed.find('=');
        // The key is the text before the first '=' and the value is everything after it, so "pass
        // = a=b" gives key "pass" and value "a=b". A line with no '=' or nothing before it throws.
        const std::string key(eq == std::string::npos ? "" : Trim(trimmed.substr(0, eq)));
        if (key.empty()) {
            throw ESettingsError("The settings file \"" + fileName + "\" has a malformed line " +
                                 std::to_string(number) + "; expected \"key = value\"");
        }
        // A repeated key keeps its last value; an empty value is stored, but Has and Value treat
        // it as absent.
        settings.values_[key] = Trim(trimmed.substr(eq + 1));
    }
    return settings;
}

TSettings TSettings::LoadFromFile(const std::string& fileName) {
    std::string text;
    const int fd = OpenFileHandle(fileName, ohRead);
    // errno is taken right where the open or a read fails, before later calls run.
    int error = fd < 0 ? errno : 0;
    for (char buffer[4096]; fd >= 0;) {
        const int64_t n = ReadSome(fd, buffer, sizeof buffer);
        // A negative count is a read error and zero is the end; either stops the loop, and on
        // error the text read so far is dropped by the throw.
        if (n < 0) error = errno;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    // The handle is closed before the throw, so a read error does not leave it open.
    if (fd >= 0) CloseFileHandle(fd);
    if (error != 0) {
        throw ESettingsError("Cannot read the settings file \"" + fileName +
                             "\": " + std::strerror(error));
    }
    return Parse(text, fileName);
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
    return From(TSettings::LoadFromFile(fileName));
}

TSetupSettings TSetupSettings::From(const TSettings& settings) {
    TSetupSettings result;
    result.Server = settings.Value("server");
    result.ArchivePassword = settings.Value("archive_password");
    result.EnginePublicKey = settings.Value("engine_public_key");
    // ca_file is optional: absent or empty leaves CaFile empty, while a missing one of the three
    // keys above throws.
    if (settings.Has("ca_file")) result.CaFile = settings.Value("ca_file");
    return result;
}

std::vector<std::string> TSetupSettings::EnginePublicKeys() const {
    std::vector<std::string> keys;
    size_t start = 0;
    // The <= test also handles the piece after the last comma, even an empty one. npos is clamped
    // to the size, so start then passes the size and the loop ends. "A, B," gives {"A", "B"}, and
    // "" gives {}.
    while (start <= EnginePublicKey.size()) {
        const size_t comma = std::min(EnginePublicKey.find(',', start), EnginePublicKey.size());
        const std::string key(Trim(std::string_view(EnginePublicKey).substr(start, comma - start)));
        if (!key.empty()) keys.push_back(key);
        start = comma + 1;
    }
    return keys;
}
