#pragma once
// A test folder whose listing is checked: what a failed or interrupted write left beside its
// target shows up in Names().
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/TestFiles.h"

class FolderNamesTest : public testfiles::TempFolderTest {
protected:
    // The names in the folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(folder_.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};
