/*
 * Turns errno values into the program's I/O error codes and fixed texts. FromErrno goes through
 * InOutErrorCode, and an errno with no code of its own keeps its raw value as ErrorCode with a
 * generic text.
 */
#include "platform/InOutError.h"

#include <cerrno>

EInOutError::EInOutError(int errorCode)
    : Exception(InOutErrorText(errorCode)), ErrorCode(errorCode) {}

namespace {

// The code for an errno value; 0 for a value without one.
int InOutErrorCode(int errnoValue) {
    // Several errno values share one code, so the exact errno is gone once mapped: EPERM and EROFS
    // both become ioAccessDenied.
    switch (errnoValue) {
    case ENOENT:
        return ioFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
        return ioInvalidFileName;
    case EMFILE:
        return ioTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
        return ioAccessDenied;
    case ENOSPC:
        return ioDiskFull;
    default:
        return 0;
    }
}

} // namespace

std::string InOutErrorText(int errorCode) {
    switch (errorCode) {
    case ioFileNotFound:
        return "File not found";
    case ioInvalidFileName:
        return "Invalid filename";
    case ioTooManyOpenFiles:
        return "Too many open files";
    case ioAccessDenied:
        return "File access denied";
    case ioReadBeyondEnd:
        return "Read beyond end of file";
    case ioDiskFull:
        return "Disk full";
    case ioInvalidNumericInput:
        return "Invalid numeric input";
    default:
        return "I/O error " + std::to_string(errorCode);
    }
}

EInOutError EInOutError::FromErrno(int errnoValue) {
    const int code = InOutErrorCode(errnoValue);
    if (code != 0) return EInOutError(code);
    // An unmapped errno such as EIO keeps its own number, with the same wording InOutErrorText's
    // default would give it.
    return EInOutError(errnoValue, "I/O error " + std::to_string(errnoValue));
}
