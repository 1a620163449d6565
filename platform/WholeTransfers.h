#pragma once
// Whole transfers on a descriptor, for the platform's own file classes: a short call is
// continued (and on POSIX an interrupted one retried inside ReadSome and WriteSome).
#include <cerrno>
#include <cstdint>

#include "platform/SystemCalls.h"

// Reads until count bytes are in, the file ends or a read fails: the bytes read. error is the
// failed read's errno, 0 when there was none.
inline int64_t ReadFully(int fd, void* buffer, int64_t count, int& error) {
    error = 0;
    int64_t done = 0;
    while (done < count) {
        const int64_t n =
            ReadSome(fd, static_cast<char*>(buffer) + done, static_cast<size_t>(count - done));
        if (n < 0) error = errno;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

// Writes all count bytes unless a write fails: the bytes written. error is the failed write's
// errno (ENOSPC when the system took nothing), 0 when all went out.
inline int64_t WriteFully(int fd, const void* buffer, int64_t count, int& error) {
    error = 0;
    int64_t done = 0;
    while (done < count) {
        const int64_t n = WriteSome(fd, static_cast<const char*>(buffer) + done,
                                    static_cast<size_t>(count - done));
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    return done;
}
