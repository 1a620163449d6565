#pragma once
// What the archive fuzzers share: a private scratch folder per process, removed at exit, and
// the input written there as an archive file (the component opens archives by name).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace fuzz {

inline std::filesystem::path& ScratchRoot() {
    static std::filesystem::path root;
    return root;
}

// Extracted folders may come out without write or search permission; give them back so that
// the tree can be removed.
inline void RemoveTree(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (!ec) return;
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

inline void MakeScratchRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "twk-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    ScratchRoot() = pattern;
    std::atexit([] { RemoveTree(ScratchRoot()); });
}

inline std::string WriteArchive(const uint8_t* data, size_t size) {
    const std::string name = (ScratchRoot() / "input.zip").string();
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) std::abort();
    return name;
}

} // namespace fuzz
