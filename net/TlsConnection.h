#pragma once
// TLS over one of the event layer's non-blocking sockets. OpenSSL reads and writes the
// socket through the layer's own calls, so a TLS read that needs a write (or the reverse)
// arms the same notification a plain read or write would, and the caller's wait ends when
// the socket is ready. Nothing here waits. OpenSSL is not linked but opened at the first
// connection, so a run that makes none never loads it.
#include <string>

struct ssl_st;

class TTlsConnection {
public:
    // Client side on a connected socket. host is checked against the certificate (as a name
    // or an IP address) and, when a name, sent as SNI. caFile: the only certificates trusted;
    // empty: the system store (SSL_CERT_FILE and SSL_CERT_DIR apply). Raises ESockError when
    // caFile cannot be read.
    TTlsConnection(int socket, const std::string& host, const std::string& caFile);
    ~TTlsConnection();
    TTlsConnection(const TTlsConnection&) = delete;
    TTlsConnection& operator=(const TTlsConnection&) = delete;

    // One step of the handshake: true when done, false when it waits for the socket (the
    // layer's notification is armed). Raises ESockError naming the cause: an untrusted
    // certificate, a protocol failure, the peer's close.
    bool Handshake();

    // As SockRecv/SockSend: bytes moved (> 0); Recv 0 at the peer's end; -1 with
    // WSAGetLastError() = WSAEWOULDBLOCK when it must wait, or the socket's error. A TLS
    // protocol failure raises ESockError.
    int Recv(void* buffer, int length, bool peek);
    int Send(const void* buffer, int length);

    // Decrypted bytes held inside TLS that the socket no longer shows.
    bool Pending() const;
    // The peer ended the connection without TLS's own end marker (close_notify): whatever
    // was meant to end only at the close may be cut short.
    bool UncleanEnd() const { return uncleanEnd_; }
    // Sends close_notify if the socket takes it at once; never waits.
    void Shutdown();

private:
    [[noreturn]] void FailTls(const std::string& what);
    ssl_st* ssl_ = nullptr;
    int socket_; // OpenSSL's transport reads it by address
    std::string host_;
    bool uncleanEnd_ = false;
};
