#pragma once
// The socket layer's failures. A handler for ESockError also catches EAbortError.
#include "platform/Exception.h"

class ESockError : public Exception {
public:
    using Exception::Exception;
};

// A transfer ended by a cancel request or the time-out.
class EAbortError : public ESockError {
public:
    using ESockError::ESockError;
};
