#pragma once
// What the archive fuzzers share: the input as an archive in memory, and a private scratch
// folder per process for what extraction writes, removed at exit.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/Streams.h"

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

// Not tests/TestFiles.h: the fuzzers link no GoogleTest, and this folder lives until exit.
inline void MakeScratchRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "twk-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    ScratchRoot() = pattern;
    std::atexit([] { RemoveTree(ScratchRoot()); });
}

// The component opens it with OpenArchiveStream: no input goes through the disk.
inline std::unique_ptr<TMemoryStream> ArchiveStream(const uint8_t* data, size_t size) {
    auto stream = std::make_unique<TMemoryStream>();
    stream->WriteBuffer(data, static_cast<int64_t>(size));
    stream->SetPosition(0);
    return stream;
}

} // namespace fuzz
