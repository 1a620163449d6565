/*
 * Reads and writes the install record, a text file made of a fixed header followed by one line per
 * item. Each line is a kind word and tab-separated fields, and its last field is escaped so that
 * backslashes, tabs and line ends cannot split it. Text writes a record and Parse reads it back,
 * refusing the whole text at the first unknown kind, wrong field count or bad path. Relative paths
 * reach the file system only after Parts accepts them, through the folder-relative open and remove
 * calls. LoadInstallRecord gives nothing when there is no record and throws when one exists but
 * cannot be read or parsed.
 */
#include "wizard/InstallRecord.h"

#include <cerrno>
#include <sstream>

#include "platform/Exception.h"
#include "platform/FileHandles.h"
#include "platform/FileStatus.h"
#include "platform/FolderOps.h"
#include "platform/MinisignVerify.h"
#include "wizard/SetupFiles.h"

namespace {

// Parse requires this exact first line; a record with any other header is refused.
constexpr char kHeader[] = "# Tarnwick Downloader XP install record, version 1";
// A SHA-256 in hex digits.
constexpr size_t kSha256HexDigits = 64;
// Sizes of up to 18 digits fit an int64_t whatever the digits are.
constexpr size_t kMaxSizeDigits = 18;

// A file's size as the record writes it: decimal digits, nothing else.
bool IsSizeField(const std::string& field) {
    // The largest value, eighteen nines, is below 2^63 − 1, so std::stoll in Parse cannot
    // overflow.
    return !field.empty() && field.size() <= kMaxSizeDigits &&
           field.find_first_not_of("0123456789") == std::string::npos;
}

// For example, the text a<TAB>b is written as a\tb, which keeps the line free of raw tabs and line
// ends.
std::string Escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The inverse of Escape. A lone backslash at the end, or any escape other than \\, \t, \n and \r,
// gives nothing.
std::optional<std::string> Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

// Splits on raw tabs, which Escape keeps out of fields. Always returns at least one field:
// "a\t\tb" gives "a", "" and "b", and an empty line gives one empty field.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

// The parts of a relative path; nothing when one of them is empty, "." or "..".
std::optional<std::vector<std::string>> Parts(const std::string& relative) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        // When there is no slash, substr with npos takes the rest of the text. For example,
        // "bin/x" gives {"bin", "x"}, while "a//b" gives nothing.
        const size_t slash = relative.find('/', start);
        const std::string part = relative.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        parts.push_back(part);
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

} // namespace

std::string TInstallRecord::Text() const {
    std::ostringstream out;
    out << kHeader << '\n';
    out << "version\t" << Escape(Version) << '\n';
    // An empty SetupVersion writes no line, and Parse then leaves the field empty.
    if (!SetupVersion.empty()) out << "setup\t" << Escape(SetupVersion) << '\n';
    for (const std::string& folder : MadeFolders)
        out << "made\t" << Escape(folder) << '\n';
    for (const std::string& folder : Folders)
        out << "folder\t" << Escape(folder) << '\n';
    for (const TRecordedFile& file : Files)
        out << "file\t" << file.Size << '\t' << file.Sha256 << '\t' << Escape(file.Path) << '\n';
    for (const std::string& shortcut : Shortcuts)
        out << "shortcut\t" << Escape(shortcut) << '\n';
    for (const std::string& file : RunTimeFiles)
        out << "runtime\t" << Escape(file) << '\n';
    for (const std::string& key : RegistryKeys)
        out << "registry\t" << Escape(key) << '\n';
    return out.str();
}

std::optional<TInstallRecord> TInstallRecord::Parse(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    // getline keeps a '\r', so a header ending in "\r\n" does not match.
    if (!std::getline(in, line) || line != kHeader) return std::nullopt;
    TInstallRecord record;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> fields = Fields(line);
        // Only the last field is unescaped. The size and hash of a file line are read raw.
        // fields.back() always exists.
        const std::optional<std::string> last = Unescape(fields.back());
        if (!last) return std::nullopt;
        // A line holding a kind word alone has one field, matches no case below and refuses the
        // record.
        const std::string& kind = fields[0];
        if (kind == "version" && fields.size() == 2) {
            record.Version = *last;
        } else if (kind == "setup" && fields.size() == 2) {
            record.SetupVersion = *last;
        } else if (kind == "made" && fields.size() == 2) {
            record.MadeFolders.push_back(*last);
        } else if (kind == "folder" && fields.size() == 2 && Parts(*last)) {
            record.Folders.push_back(*last);
        } else if (kind == "shortcut" && fields.size() == 2) {
            record.Shortcuts.push_back(*last);
        } else if (kind == "runtime" && fields.size() == 2 && Parts(*last)) {
            record.RunTimeFiles.push_back(*last);
        } else if (kind == "registry" && fields.size() == 2 && !last->empty()) {
            record.RegistryKeys.push_back(*last);
        } else if (kind == "file" && fields.size() == 4 && Parts(*last) &&
                   fields[2].size() == kSha256HexDigits && IsSizeField(fields[1])) {
            // Only the hash's length is checked; stoll cannot overflow after IsSizeField.
            record.Files.push_back({*last, std::stoll(fields[1]), fields[2]});
        } else {
            return std::nullopt;
        }
    }
    return record;
}

int OpenInside(const std::string& folder, const std::string& relative) {
    const auto parts = Parts(relative);
    if (!parts) {
        // A bad relative path fails like a failed open, with errno set, so callers handle both the
        // same way.
        errno = EINVAL;
        return -1;
    }
    return OpenInsideFolder(folder, *parts);
}

TFileState FileStateInside(const std::string& folder, const std::string& relative) {
    TFileState state;
    const int fd = OpenInside(folder, relative);
    if (fd < 0) {
        // A missing file, or a missing folder on the way, counts as absent. Any other failure,
        // such as a denied permission, counts as present.
        state.Exists = errno != ENOENT && errno != ENOTDIR;
        return state;
    }
    state.Exists = true;
    TFileStatus status;
    if (GetHandleStatus(fd, status) && status.IsFile()) {
        state.Regular = true;
        state.Size = status.Size;
        // Only regular files are hashed; anything else keeps Regular false and no hash.
        state.Sha256 = Sha256Hex(fd);
    }
    CloseFileHandle(fd);
    return state;
}

bool Unchanged(const std::string& folder, const TRecordedFile& file) {
    const TFileState state = FileStateInside(folder, file.Path);
    // An empty hash never counts as a match, even against an empty recorded one.
    return state.Regular && state.Size == file.Size && !state.Sha256.empty() &&
           state.Sha256 == file.Sha256;
}

int RemoveInside(const std::string& folder, const std::string& relative, bool isFolder) {
    const auto parts = Parts(relative);
    // Returns an errno value rather than −1, so EINVAL marks a refused path.
    return parts ? RemoveInsideFolder(folder, *parts, isFolder) : EINVAL;
}

std::optional<TInstallRecord> LoadInstallRecord(const std::string& folder) {
    const std::string name = JoinPath(folder, TInstallRecord::FileName);
    const int fd = OpenInside(folder, TInstallRecord::FileName);
    if (fd < 0) {
        // No record means there was no earlier install; this is not an error.
        if (errno == ENOENT) return std::nullopt;
        throw Exception("Cannot read " + name + ": " + CauseText(errno) + ".");
    }
    std::string text;
    char buffer[65536];
    // Each read is at offset text.size(), so the text grows by 64 KiB chunks until a read returns
    // 0.
    for (int64_t n; (n = ReadFileHandleAt(fd, buffer, sizeof buffer,
                                          static_cast<int64_t>(text.size()))) != 0;) {
        if (n < 0) {
            // errno is saved before CloseFileHandle can change it.
            const int error = errno;
            CloseFileHandle(fd);
            throw Exception("Cannot read " + name + ": " + CauseText(error) + ".");
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    CloseFileHandle(fd);
    std::optional<TInstallRecord> record = TInstallRecord::Parse(text);
    // A file that is there but fails Parse throws, unlike a missing one.
    if (!record) throw Exception(name + " is not an install record of this set-up.");
    return record;
}
