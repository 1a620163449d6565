#pragma once
// Streams the engine puts between its decoders and the files they read and write.
#include <cstdint>
#include <string>

#include "platform/Streams.h"

// A read-only view of a stream read through a buffer of block bytes: headers and the data of
// small entries side by side are then read from memory, not one system call each. The stream's
// size is taken once; its position is the view's to move.
class TReadAhead : public TStream {
public:
    // direct: reads at least a block long go straight to the stream, past the buffer.
    explicit TReadAhead(TStream& base, int64_t position = 0, int64_t block = 0x10000,
                        bool direct = true);

    bool Wraps(const TStream* stream) const { return stream == &base_; }

    int64_t Read(void* buffer, int64_t count) override;
    // The next count bytes in place, read past; nullptr (position unchanged) when the stream
    // ends before them. The view lasts until the next call.
    const char* Take(int64_t count);
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t) override { throw EWriteError(); }
    int64_t GetSize() override { return size_; }

private:
    // Fills the buffer with up to length bytes from pos_; false when none came.
    bool Fill(int64_t length);

    TStream& base_;
    const int64_t size_;
    const int64_t block_;
    const bool direct_;
    int64_t pos_;
    std::string window_;
    int64_t windowStart_ = 0;
};

// An open file read with pread at the stream's own position, beside every other reader of the
// same descriptor.
class TPreadStream : public TStream {
public:
    explicit TPreadStream(int fd) : fd_(fd) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t) override { throw EWriteError(); }
    int64_t GetSize() override;

private:
    const int fd_;
    int64_t pos_ = 0;
};

// Where decoded data goes when only its size and checksum count, or into an open file: it
// counts what it is given and writes it to fd, when there is one (fd -1: keeps nothing).
class THandleSink : public TStream {
public:
    explicit THandleSink(int fd = -1) : fd_(fd) {}

    // A write to the file failed.
    bool Failed() const { return failed_; }

    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t) override {
        if (fd_ >= 0) throw EWriteError();
    }

private:
    const int fd_;
    int64_t pos_ = 0;
    bool failed_ = false;
};
