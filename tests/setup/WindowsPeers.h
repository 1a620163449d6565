#pragma once
// What the set-up's tests ask of Windows itself, beside the code under test: registry values
// read back as another program would, and a file held open the way a running program holds
// its own. Free of system headers, which clash with the platform layer's names; elsewhere
// these find nothing and hold nothing.
#include <cstdint>
#include <optional>
#include <string>

namespace winpeer {

// A string value (RegGetValueW, REG_SZ) of HKEY_CURRENT_USER\subKey; nothing when missing.
std::optional<std::string> RegistryString(const std::string& subKey, const std::string& name);
// A DWORD value of HKEY_CURRENT_USER\subKey; nothing when missing.
std::optional<uint32_t> RegistryNumber(const std::string& subKey, const std::string& name);

// Holds a file open with no sharing at all while the object lives, as a running program
// keeps its file from being written or deleted.
class TExclusiveOpen {
public:
    explicit TExclusiveOpen(const std::string& path);
    ~TExclusiveOpen();
    TExclusiveOpen(const TExclusiveOpen&) = delete;
    TExclusiveOpen& operator=(const TExclusiveOpen&) = delete;
    bool Held() const { return handle_ != nullptr; }
    void Release();

private:
    void* handle_ = nullptr;
};

} // namespace winpeer
