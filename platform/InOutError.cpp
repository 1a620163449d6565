#include "platform/InOutError.h"

#include <cerrno>

EInOutError::EInOutError(int errorCode) : Exception(InOutErrorText(errorCode)), ErrorCode(errorCode) {}

int InOutErrorCode(int errnoValue) {
    switch (errnoValue) {
    case ENOENT:
        return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
        return 3;
    case EMFILE:
        return 4;
    case EACCES:
    case EPERM:
    case EROFS:
        return 5;
    case ENOSPC:
        return 101;
    default:
        return 0;
    }
}

std::string InOutErrorText(int errorCode) {
    switch (errorCode) {
    case 2:
        return "File not found";
    case 3:
        return "Invalid filename";
    case 4:
        return "Too many open files";
    case 5:
        return "File access denied";
    case 100:
        return "Read beyond end of file";
    case 101:
        return "Disk full";
    case 106:
        return "Invalid numeric input";
    default:
        return "I/O error " + std::to_string(errorCode);
    }
}

EInOutError EInOutError::FromErrno(int errnoValue) {
    const int code = InOutErrorCode(errnoValue);
    if (code != 0) return EInOutError(code);
    return EInOutError(errnoValue, "I/O error " + std::to_string(errnoValue));
}

void RaiseLastInOutError() { throw EInOutError::FromErrno(errno); }
