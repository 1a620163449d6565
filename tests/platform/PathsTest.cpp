/*
 * Checks two ways of splitting paths. ParentFolder and LeafName split a path of the running
 * system, where '\' counts as a delimiter only when kDrivePaths is set. FolderPart and
 * FileNamePart split stored names at '/' alone, and the folder part keeps its trailing '/'.
 * FolderAbove and IsPathDelimiter are checked against the same rules.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Paths.h"
#include "platform/SystemTraits.h"

namespace {

// A path of this system split at its last delimiter: '\' is one only where paths have drives.
struct TSystemPathCase {
    std::string path;
    std::string parentPosix, leafPosix;
    std::string parentWindows, leafWindows;
};

// Each row gives both expected splits. For "a\\b.txt" the POSIX side finds no delimiter and yields
// "." and the whole name, while the Windows side splits at the backslash into "a" and "b.txt". An
// empty path or a bare name has "." as its parent, and a trailing delimiter leaves an empty leaf.
const TSystemPathCase kSystemPaths[] = {
    {"name.txt", ".", "name.txt", ".", "name.txt"},
    {"/name.txt", "/", "name.txt", "/", "name.txt"},
    {"/a/b/c.txt", "/a/b", "c.txt", "/a/b", "c.txt"},
    {"a/b/", "a/b", "", "a/b", ""},
    {"a\\b.txt", ".", "a\\b.txt", "a", "b.txt"},
    {"C:\\setup.exe", ".", "C:\\setup.exe", "C:\\", "setup.exe"},
    {"C:/x/y", "C:/x", "y", "C:/x", "y"},
    {"\\\\server\\share\\v.zip", ".", "\\\\server\\share\\v.zip", "\\\\server\\share", "v.zip"},
    {"", ".", "", ".", ""},
};

TEST(Paths, SystemPathsSplitAtTheSystemsDelimiters) {
    for (const TSystemPathCase& c : kSystemPaths) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ParentFolder(c.path), kDrivePaths ? c.parentWindows : c.parentPosix);
        EXPECT_EQ(LeafName(c.path), kDrivePaths ? c.leafWindows : c.leafPosix);
    }
}

// Stored names: '/' alone separates, on every system; the folder keeps its '/'.
struct TStoredNameCase {
    std::string name, folder, file;
};

const TStoredNameCase kStoredNames[] = {
    {"name.txt", "", "name.txt"}, {"a/b/c.txt", "a/b/", "c.txt"},
    {"a/b/", "a/b/", ""},         {"/x", "/", "x"},
    {"a\\b.txt", "", "a\\b.txt"}, {"", "", ""},
};

TEST(Paths, StoredNamesSplitAtSlashOnly) {
    for (const TStoredNameCase& c : kStoredNames) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FolderPart(c.name), c.folder);
        EXPECT_EQ(FileNamePart(c.name), c.file);
        // Because the folder keeps its '/', the two parts join back to the name in every case.
        EXPECT_EQ(FolderPart(c.name) + FileNamePart(c.name), c.name);
    }
}

TEST(Paths, FolderAboveClimbsOneFolderOfAStoredPath) {
    const std::pair<std::string, std::string> cases[] = {
        {"a/b/c/", "a/b/"}, {"a/b/", "a/"}, {"a/", ""}, {"/a/", "/"}, {"", ""}, {"a\\b/", ""},
    };
    // In "a\\b/" the backslash is no separator, so the folder holds one component and nothing is
    // above it.
    for (const auto& [folder, above] : cases)
        EXPECT_EQ(FolderAbove(folder), above) << folder;
}

TEST(Paths, DelimitersAreTheSystems) {
    EXPECT_TRUE(IsPathDelimiter('/'));
    EXPECT_EQ(IsPathDelimiter('\\'), kDrivePaths);
    EXPECT_FALSE(IsPathDelimiter(':'));
    EXPECT_TRUE(IsPathDelimiter(kPathDelimiter));
}

} // namespace
