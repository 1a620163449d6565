#pragma once
// The socket layer's failures. A handler for ESockError catches every one of them; the
// kinds a caller handles differently have types of their own, so nobody compares texts. The
// message is the cause; the error number, where there is one, is a part of its own.
#include <string>
#include <utility>

#include "platform/Exception.h"

class ESockError : public Exception {
public:
    using Exception::Exception;
};

// The waits of a connection that a time-out can end.
enum class TSockStep { HostLookup, Connect, TlsHandshake };

// A host lookup, connect or TLS handshake that outlasted its time-out.
class ESockTimeout : public ESockError {
public:
    ESockTimeout(std::string message, TSockStep step)
        : ESockError(std::move(message)), Step(step) {}
    TSockStep Step;
};

// A host lookup, connect, TLS handshake or accept wait ended by a cancel request.
class ESockCancelled : public ESockError {
public:
    using ESockError::ESockError;
};

// The server's certificate is not trusted, or the certificates to trust cannot be loaded: the
// same connection is refused the same way until the settings or the server change.
class ETrustRefused : public ESockError {
public:
    using ESockError::ESockError;
};

// The host name has no address: its lookup failed.
class EHostNotFound : public ESockError {
public:
    using ESockError::ESockError;
};

// The connect ended with an error notification (refused, unreachable, ...).
class EConnectFailed : public ESockError {
public:
    EConnectFailed(std::string message, int errorNumber)
        : ESockError(std::move(message)), ErrorNumber(errorNumber) {}
    // The socket error number the connect ended with; 0 when the stack gave none.
    int ErrorNumber;
    std::string CodeText() const override {
        return ErrorNumber != 0 ? "socket error " + std::to_string(ErrorNumber) : std::string();
    }
};

// A transfer (send, line read, capture) ended by a cancel request or the time-out.
class EAbortError : public ESockError {
public:
    using ESockError::ESockError;
};
