// The stream base, its errors and the memory stream, the same on every system.
#include "platform/Streams.h"

#include <algorithm>
#include <cstring>
#include <vector>

EFOpenError::EFOpenError(const std::string& fileName, int error)
    : EStreamError("Cannot open file \"" + fileName + "\". " + std::strerror(error)),
      ErrorCode(error) {}

EFCreateError::EFCreateError(const std::string& fileName, int error)
    : EStreamError("Cannot create file \"" + fileName + "\". " + std::strerror(error)),
      ErrorCode(error) {}

// Works for any stream by seeking to the end and then back to the saved position.
int64_t TStream::GetSize() {
    const int64_t pos = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    // A count of 0 never calls Read, so it cannot throw; any short read throws.
    if (count != 0 && Read(buffer, count) != count) throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError();
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // For count 0 the copy starts at source's beginning, not at its current position.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    constexpr int64_t kChunk = 1 << 16;
    // Copies in chunks of at most 64 KiB: 100000 bytes go as 65536 and then 34464.
    std::vector<char> buffer(static_cast<size_t>(std::min(count, kChunk)));
    for (int64_t left = count; left > 0;) {
        const int64_t n = std::min(left, kChunk);
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return count;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // pos_ may lie past the end after Seek, so the clamp keeps n between 0 and count: size 10, pos
    // 8 and count 5 give 2.
    const int64_t n = std::clamp<int64_t>(GetSize() - pos_, 0, count);
    if (n > 0) std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // A write that starts past the end grows the string, and resize fills the gap with zero bytes.
    if (pos_ + count > GetSize()) data_.resize(static_cast<size_t>(pos_ + count));
    std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : GetSize();
    // Never before 0, but it may go past the end.
    pos_ = std::max<int64_t>(0, base + offset);
    return pos_;
}

void TMemoryStream::SetSize(int64_t newSize) {
    data_.resize(static_cast<size_t>(newSize));
    // Shrinking pulls a position that lay beyond the new end back to it.
    pos_ = std::min(pos_, newSize);
}

void TMemoryStream::Clear() {
    data_.clear();
    pos_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    SetSize(file.Size());
    pos_ = 0;
    // One read of the whole file; if the file gives fewer bytes than its size, ReadBuffer throws.
    file.ReadBuffer(data_.data(), GetSize());
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    TFileStream file(fileName, fmCreate);
    file.WriteBuffer(data_.data(), GetSize());
}
