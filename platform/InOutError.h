#pragma once
// An input/output error: a system error code and its fixed message text.
#include "platform/Exception.h"

class EInOutError : public Exception {
public:
    explicit EInOutError(int errorCode);
    // The error for an errno value: a mapped code with its text, or "I/O error <errno>".
    static EInOutError FromErrno(int errnoValue);
    int ErrorCode;

private:
    EInOutError(int errorCode, std::string text) : Exception(std::move(text)), ErrorCode(errorCode) {}
};

// Maps errno to our input/output error code: ENOENT 2, ENOTDIR/ENAMETOOLONG 3, EMFILE 4,
// EACCES/EPERM/EROFS 5, ENOSPC 101; 0 for any other value.
int InOutErrorCode(int errnoValue);

// "File not found", ..., "I/O error %d" for codes without a text of their own.
std::string InOutErrorText(int errorCode);

// Raises EInOutError for the current errno.
[[noreturn]] void RaiseLastInOutError();
