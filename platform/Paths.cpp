/*
 * Splits paths at their last delimiter: ParentFolder and LeafName use the system's delimiters
 * through LastPathDelimiter, while FileNamePart, FolderPart and FolderAbove treat only '/' as one.
 */
#include "platform/Paths.h"

size_t LastPathDelimiter(std::string_view path) {
    return path.find_last_of(kPathDelimiters);
}

std::string ParentFolder(const std::string& path) {
    const size_t slash = LastPathDelimiter(path);
    if (slash == std::string::npos) return ".";
    const bool driveRoot = kDrivePaths && slash == 2 && path[1] == ':';
    // A root keeps its delimiter: "/a" gives "/", and with drive paths "C:\a" gives "C:\"; "a/b"
    // gives "a".
    return slash == 0 || driveRoot ? path.substr(0, slash + 1) : path.substr(0, slash);
}

std::string LeafName(const std::string& path) {
    const size_t slash = LastPathDelimiter(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FileNamePart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderPart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FolderAbove(const std::string& folder) {
    // Searching from the second-last character skips folder's own final '/': "a/b/c/" (size 6)
    // searches from 4 and finds 3, giving "a/b/".
    const size_t end = folder.find_last_of('/', folder.size() >= 2 ? folder.size() - 2 : 0);
    return end == std::string::npos ? std::string() : folder.substr(0, end + 1);
}
