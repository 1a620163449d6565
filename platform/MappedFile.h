#pragma once
// A whole file mapped read-only into memory: the system pages it in as it is read, so a file
// larger than memory can still be read as one block.
#include <cstddef>
#include <string>
#include <string_view>

class TMappedFile {
public:
    // Maps path; Error() tells why when it cannot (an empty file maps to an empty view).
    explicit TMappedFile(const std::string& path);
    ~TMappedFile();
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;

    // 0 when mapped, else the system's error number.
    int Error() const { return error_; }
    std::string_view View() const { return {static_cast<const char*>(data_), size_}; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
    int error_ = 0;
};
