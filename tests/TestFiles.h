#pragma once
// Files and folders for tests: whole files read and written in one call, and a fresh folder
// that goes away with everything in it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "tests/TestSystem.h"

namespace testfiles {

namespace fs = std::filesystem;

// Every byte of the file; empty when there is no such file.
inline std::string ReadFile(const fs::path& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The file made to hold exactly these bytes, its folders first.
inline void WriteFile(const fs::path& name, std::string_view bytes) {
    if (name.has_parent_path()) fs::create_directories(name.parent_path());
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + name.string());
}

// A fresh folder below the system's temporary folder (testsys::TempRoot), removed with
// everything in it, read-only entries too, when the object goes. Its names use '/', which
// every system and the shell's tools read alike.
class TempFolder {
public:
    TempFolder() {
        // create_directory makes a new folder or reports that the name exists: a name nobody
        // else holds, on every system.
        std::random_device random;
        for (int attempt = 0; path_.empty(); ++attempt) {
            const fs::path candidate =
                testsys::TempRoot() + "/twk-test-" + std::to_string(random());
            if (fs::create_directory(candidate))
                path_ = candidate;
            else if (attempt == 100)
                throw std::runtime_error("cannot make a test folder");
        }
    }
    ~TempFolder() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(path_, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec))
            if (!it->is_symlink())
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_.string() + "/" + name; }

private:
    fs::path path_;
};

// A test with a fresh folder of its own: Path(name) is a name inside it.
class TempFolderTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return folder_ / name; }

    TempFolder folder_;
};

} // namespace testfiles
