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
    EInOutError(int errorCode, std::string text)
        : Exception(std::move(text)), ErrorCode(errorCode) {}
};

// Our input/output error codes: the ones with a text of their own.
enum : int {
    ioFileNotFound = 2,     // ENOENT
    ioInvalidFileName = 3,  // ENOTDIR, ENAMETOOLONG
    ioTooManyOpenFiles = 4, // EMFILE
    ioAccessDenied = 5,     // EACCES, EPERM, EROFS
    ioReadBeyondEnd = 100,
    ioDiskFull = 101, // ENOSPC
    ioInvalidNumericInput = 106,
};

// "File not found", ..., "I/O error %d" for codes without a text of their own.
std::string InOutErrorText(int errorCode);
