// A build without a TLS library (Windows, until its own TLS is joined in): every https:
// connection fails at once with the components' own message, before a byte is sent.
#include "net/TlsConnection.h"

#include "net/ESockError.h"
#include "net/PXConst.h"

TTlsConnection::TTlsConnection(int socket, const std::string& host, const std::string&)
    : socket_(socket), host_(host) {
    FailTls(sHttpsNotSupported);
}

TTlsConnection::~TTlsConnection() = default;

void TTlsConnection::FailTls(const std::string& what) {
    throw ESockError(what);
}

bool TTlsConnection::Handshake() {
    FailTls(sHttpsNotSupported);
}

int TTlsConnection::Recv(void*, int, bool) {
    FailTls(sHttpsNotSupported);
}

int TTlsConnection::Send(const void*, int) {
    FailTls(sHttpsNotSupported);
}

bool TTlsConnection::Pending() const {
    return false;
}

void TTlsConnection::Shutdown() {}
