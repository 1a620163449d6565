#include "wizard/InstallFolder.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/FileStatus.h"
#include "platform/PathRules.h"
#include "platform/Shell.h"
#include "platform/SystemTraits.h"
#include "platform/Text.h"
#include "wizard/SetupFiles.h"

namespace {

namespace fs = std::filesystem;

bool IsDelimiter(char c) {
    return c == '/' || (kDrivePaths && c == '\\');
}

fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The root of a path with drives: "C:\" or "\\server\share\" as typed, with either delimiter;
// empty when it has none.
std::string DriveRoot(const std::string& path) {
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        IsDelimiter(path[2]))
        return path.substr(0, 3);
    if (path.size() >= 2 && IsDelimiter(path[0]) && IsDelimiter(path[1])) {
        // Past the server's and the share's names.
        size_t at = 2;
        for (int part = 0; part < 2 && at < path.size(); ++part) {
            while (at < path.size() && !IsDelimiter(path[at]))
                ++at;
            if (at < path.size()) ++at;
        }
        return path.substr(0, at);
    }
    return {};
}

// root followed by the elements of rest, "." and ".." taken out (never above the root), with
// the system's delimiter.
std::string Normalised(std::string root, const std::string& rest) {
    for (char& c : root)
        if (IsDelimiter(c)) c = kPathDelimiter;
    if (!root.empty() && root.back() != kPathDelimiter) root += kPathDelimiter;
    std::vector<std::string> elements;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = start;
        while (end < rest.size() && !IsDelimiter(rest[end]))
            ++end;
        const std::string element = rest.substr(start, end - start);
        if (element == "..") {
            if (!elements.empty()) elements.pop_back();
        } else if (!element.empty() && element != ".") {
            elements.push_back(element);
        }
        start = end + 1;
    }
    std::string path = root;
    for (size_t i = 0; i < elements.size(); ++i)
        path += (i == 0 ? "" : std::string(1, kPathDelimiter)) + elements[i];
    return WithoutTrailingDelimiter(path);
}

// Absolute and normalised; empty when the current folder cannot be told. Where paths have
// drives the text is taken apart here: the system would take "C:\con" for the console device
// and drop a dot or a blank at the end of a name, and the library's paths make
// "\\server\share" a folder of the current drive.
std::string Absolute(const std::string& text) {
    std::error_code error;
    if (!kDrivePaths) {
        const fs::path full = fs::absolute(PathOf(text), error);
        if (error) return {};
        return WithoutTrailingDelimiter(Utf8Of(full.lexically_normal()));
    }
    if (const std::string root = DriveRoot(text); !root.empty())
        return Normalised(root, text.substr(root.size()));
    const std::string current = Utf8Of(fs::current_path(error));
    const std::string currentRoot = DriveRoot(current);
    if (error || currentRoot.empty()) return {};
    // "\x" starts at the current drive's root; "D:x" at that drive's root unless it is the
    // current drive.
    if (IsDelimiter(text[0])) return Normalised(currentRoot, text);
    const bool drive = text.size() >= 2 && text[1] == ':';
    if (drive && std::tolower(static_cast<unsigned char>(text[0])) !=
                     std::tolower(static_cast<unsigned char>(current[0])))
        return Normalised(text.substr(0, 2), text.substr(2));
    return Normalised(currentRoot, current.substr(currentRoot.size()) + kPathDelimiter +
                                       (drive ? text.substr(2) : text));
}

// Why Windows refuses one element of a folder, in its own words; empty when it does not.
std::string WindowsElementText(const std::string& element) {
    const char* problem = WindowsElementProblem(element);
    if (problem == kReservedDeviceName)
        return "\"" + element +
               "\" is the name of a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, "
               "CONIN$, CONOUT$), whatever follows its dot.";
    if (problem == kRefusedCharacter || problem == kAlternateDataStream)
        return "the name \"" + element +
               "\" holds a character a file name can't contain (\\ / : * ? \" < > | or a "
               "control character).";
    if (problem == kEndsInDotOrSpace)
        return "the name \"" + element + "\" ends in a dot or a space, which Windows takes off.";
    return {};
}

// Why Windows cannot have folder as a folder, in its own words; empty when it can.
std::string WindowsFolderProblem(const std::string& folder) {
    const std::string cannot = "\"" + folder + "\" cannot be a folder on Windows: ";
    // "\\.\" and "\\?\" open devices and the system's own namespace.
    if (folder.size() >= 3 && IsDelimiter(folder[0]) && IsDelimiter(folder[1]) &&
        (folder[2] == '.' || folder[2] == '?') && (folder.size() == 3 || IsDelimiter(folder[3])))
        return cannot + "it names a device, not a folder.";
    if (folder.size() >= 2 && folder[1] == ':' &&
        !std::isalpha(static_cast<unsigned char>(folder[0])))
        return cannot + "\"" + folder.substr(0, 2) + "\" is not a drive.";
    const std::string rest = folder.substr(DriveRoot(folder).size());
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find_first_of("\\/", start);
        if (end == std::string::npos) end = rest.size();
        if (const std::string text = WindowsElementText(rest.substr(start, end - start));
            !text.empty())
            return cannot + text;
        start = end + 1;
    }
    return {};
}

// Paths compared as the system compares them: letters folded where names ignore case.
std::string Comparable(std::string path) {
    path = WithoutTrailingDelimiter(path);
    if (kDrivePaths) {
        for (char& c : path) {
            if (c == '/') c = '\\';
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return path;
}

bool IsInside(const std::string& path, const std::string& folder) {
    return path == folder || path.rfind(JoinPath(folder, ""), 0) == 0;
}

// Folders of the system: the folder itself and everything in it, or the folder itself only.
struct TSystemFolders {
    std::vector<std::string> WithContents, Exactly;
};

TSystemFolders SystemFolders(const std::string& path) {
    if (!kDrivePaths) {
        return {{"/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/proc",
                 "/run", "/sbin", "/sys", "/usr", "/snap"},
                {"/home", "/root", "/var", "/opt", "/srv", "/mnt", "/media", "/tmp", "/var/tmp"}};
    }
    // The drive of the path: "c:".
    const std::string drive = path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : "c:";
    return {{drive + "\\windows"},
            {drive + "\\program files", drive + "\\program files (x86)", drive + "\\programdata",
             drive + "\\users"}};
}

bool IsRoot(const std::string& path) {
    if (!kDrivePaths) return path == "/";
    // "c:", "c:\" and a share's root "\\server\share".
    if (path.size() <= 3 && path.size() >= 2 && path[1] == ':') return true;
    if (path.rfind("\\\\", 0) == 0) return std::count(path.begin() + 2, path.end(), '\\') <= 1;
    return false;
}

} // namespace

std::string ResolveInstallFolder(const std::string& text, std::string& error) {
    error.clear();
    std::string typed(Trim(text));
    if (typed.empty()) {
        error = "Please type the folder to install Tarnwick Downloader into.";
        return {};
    }
    if (typed[0] == '~' && (typed.size() == 1 || IsDelimiter(typed[1]))) {
        const std::string home = HomeFolder();
        if (home.empty()) {
            error = "Your home folder is unknown, so \"" + typed +
                    "\" cannot be found. Please type the whole path of the install folder.";
            return {};
        }
        typed = typed.size() <= 2 ? home : JoinPath(home, typed.substr(2));
    }
    std::string folder = Absolute(typed);
    if (folder.empty()) {
        error = "The current folder is unknown, so \"" + typed +
                "\" cannot be found. Please type the whole path of the install folder.";
        return {};
    }
    if (kDrivePaths) {
        if (error = WindowsFolderProblem(folder); !error.empty()) return {};
    }
    const std::string comparable = Comparable(folder);
    const std::string home = Comparable(Absolute(HomeFolder().empty() ? "/" : HomeFolder()));
    const TSystemFolders system = SystemFolders(comparable);
    const auto listed = [&](const std::vector<std::string>& folders, bool withContents) {
        return std::any_of(folders.begin(), folders.end(), [&](const std::string& f) {
            return withContents ? IsInside(comparable, f) : comparable == f;
        });
    };
    if (IsRoot(comparable) || listed(system.WithContents, true) || listed(system.Exactly, false)) {
        error = folder + " is a folder of the system. Please choose a folder of your own, such "
                         "as one inside your home folder.";
        return {};
    }
    if (!HomeFolder().empty() && comparable == home) {
        error = folder + " is your home folder. Please choose a folder inside it, such as " +
                JoinPath(folder, "Tarnwick Downloader") + ".";
        return {};
    }
    if (!HomeFolder().empty() && IsInside(home, comparable)) {
        error = folder + " holds your home folder. Please choose a folder inside your home "
                         "folder.";
        return {};
    }
    TFileStatus status;
    if (GetFileStatus(folder, status) && !status.IsFolder()) {
        error = folder + " is a file, not a folder. Please choose another install folder.";
        return {};
    }
    return folder;
}
