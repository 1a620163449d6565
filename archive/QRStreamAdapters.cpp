/*
 * Stream adapters that keep their own position. TReadAhead serves reads from a cached window of up
 * to block bytes, filled at its position, and sets the base stream's position before every base
 * read. When direct is set it sends large reads straight to the base, and Take hands out pointers
 * into the window. TPreadStream reads by offset through a file handle, and THandleSink writes each
 * buffer in order and records a failure.
 */
#include "archive/QRStreamAdapters.h"

#include <algorithm>
#include <cstring>

#include "platform/FileHandles.h"
#include "platform/FileStatus.h"

TReadAhead::TReadAhead(TStream& base, int64_t position, int64_t block, bool direct)
    : base_(base), size_(base.Size()), block_(block), direct_(direct), pos_(position) {}

// Reloads the window at pos_. A short read shrinks it to the bytes actually got, and false (no
// bytes) ends Read's loop.
bool TReadAhead::Fill(int64_t length) {
    window_.resize(static_cast<size_t>(std::max<int64_t>(0, length)));
    base_.SetPosition(pos_);
    const int64_t n = base_.Read(window_.data(), static_cast<int64_t>(window_.size()));
    window_.resize(static_cast<size_t>(std::max<int64_t>(0, n)));
    windowStart_ = pos_;
    return !window_.empty();
}

// Copies from the window wherever pos_ lies in it. Otherwise, with direct_, a remainder of at
// least block_ bytes goes straight into the caller's buffer, and anything smaller refills the
// window. Reading stops at size_, which is taken once at construction.
int64_t TReadAhead::Read(void* buffer, int64_t count) {
    auto* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count && pos_ < size_) {
        const int64_t end = windowStart_ + static_cast<int64_t>(window_.size());
        if (pos_ >= windowStart_ && pos_ < end) {
            const int64_t n = std::min(count - done, end - pos_);
            std::memcpy(out + done, window_.data() + (pos_ - windowStart_), static_cast<size_t>(n));
            done += n;
            pos_ += n;
        } else if (direct_ && count - done >= block_) {
            base_.SetPosition(pos_);
            const int64_t n = base_.Read(out + done, count - done);
            // An empty base read returns what was already copied, or the base's own result when
            // nothing was.
            if (n <= 0) return done > 0 ? done : n;
            done += n;
            pos_ += n;
        } else if (!Fill(std::min(block_, size_ - pos_))) {
            break;
        }
    }
    return done;
}

// The pointer stays valid only until the next Fill. The refill loads at least count bytes: count
// 40 with block_ 16 loads 40. Returns null when fewer than count bytes remain or the read comes
// back short.
const char* TReadAhead::Take(int64_t count) {
    const int64_t end = windowStart_ + static_cast<int64_t>(window_.size());
    if (pos_ < windowStart_ || count > end - pos_) {
        if (count > size_ - pos_) return nullptr;
        Fill(std::min(std::max(block_, count), size_ - pos_));
        if (static_cast<int64_t>(window_.size()) < count) return nullptr;
    }
    const char* at = window_.data() + (pos_ - windowStart_);
    pos_ += count;
    return at;
}

int64_t TReadAhead::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : size_;
    // Clamped at 0 but not at the size; a Read past the end returns 0.
    pos_ = std::max<int64_t>(0, base + offset);
    return pos_;
}

int64_t TPreadStream::Read(void* buffer, int64_t count) {
    auto* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const int64_t n = ReadFileHandleAt(fd_, p + done, static_cast<size_t>(count - done), pos_);
        if (n <= 0) break;
        done += n;
        pos_ += n;
    }
    return done;
}

int64_t TPreadStream::Seek(int64_t offset, TSeekOrigin origin) {
    pos_ = origin == soBeginning ? offset : origin == soCurrent ? pos_ + offset : Size() + offset;
    return pos_;
}

int64_t TPreadStream::GetSize() {
    TFileStatus st;
    // Reports 0 when the handle's status cannot be read.
    return GetHandleStatus(fd_, st) ? st.Size : 0;
}

int64_t THandleSink::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // A sink without a handle (fd_ < 0) only counts bytes. After a failed write it returns 0 and
    // leaves pos_ unchanged.
    if (fd_ >= 0 && !WriteFileHandle(fd_, buffer, static_cast<size_t>(count))) {
        failed_ = true;
        return 0;
    }
    pos_ += count;
    return count;
}

int64_t THandleSink::Seek(int64_t offset, TSeekOrigin origin) {
    // Data goes to the file in the order it comes: only a sink without one moves.
    if (fd_ < 0) pos_ = origin == soBeginning ? offset : pos_ + offset;
    return pos_;
}
