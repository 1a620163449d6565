#pragma once
// A folder tree as one comparable value: each name ('/' between its parts) with "<dir>" or the
// file's bytes.
#include <filesystem>
#include <map>
#include <string>

#include "tests/TestFiles.h"

inline std::map<std::string, std::string> TreeListing(const std::filesystem::path& root) {
    std::map<std::string, std::string> listing;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().lexically_relative(root).generic_string();
        listing[name] = it->is_directory() ? "<dir>" : testfiles::ReadFile(it->path());
    }
    return listing;
}
