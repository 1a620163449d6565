#include "net/TlsConnection.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "net/ESockError.h"
#include "platform/EventLayer.h"

namespace {

// --- The socket as OpenSSL's transport -------------------------------------------------

int SocketOf(BIO* bio) {
    return *static_cast<const int*>(BIO_get_data(bio));
}

int SocketRead(BIO* bio, char* buffer, int length) {
    BIO_clear_retry_flags(bio);
    const int n = SockRecv(SocketOf(bio), buffer, length, 0);
    if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) BIO_set_retry_read(bio);
    return n;
}

int SocketWrite(BIO* bio, const char* buffer, int length) {
    BIO_clear_retry_flags(bio);
    const int n = SockSend(SocketOf(bio), buffer, length, 0);
    if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) BIO_set_retry_write(bio);
    return n;
}

long SocketControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* SocketMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "event socket");
        BIO_meth_set_read(m, SocketRead);
        BIO_meth_set_write(m, SocketWrite);
        BIO_meth_set_ctrl(m, SocketControl);
        return m;
    }();
    return method;
}

// --- Contexts: one per trust source, made on first use ---------------------------------

std::string LastTlsError() {
    const unsigned long e = ERR_peek_last_error();
    const char* reason = e ? ERR_reason_error_string(e) : nullptr;
    ERR_clear_error();
    return reason ? reason : "unknown TLS error";
}

struct TContextFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

SSL_CTX* ContextFor(const std::string& caFile) {
    // The library starts first, so that its own clean-up at exit runs after the contexts go.
    static const bool started = OPENSSL_init_ssl(0, nullptr) == 1;
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<SSL_CTX, TContextFree>> contexts;
    std::lock_guard guard(lock);
    if (!started) throw ESockError("Cannot start TLS: " + LastTlsError());
    // A CA file replaced while the program runs must not keep trusting its old contents.
    std::string key = caFile;
    if (struct stat st{}; !caFile.empty() && ::stat(caFile.c_str(), &st) == 0)
        key += '\0' + std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':' +
               std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
    if (auto it = contexts.find(key); it != contexts.end()) return it->second.get();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) throw ESockError("Cannot start TLS: " + LastTlsError());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    bool loaded;
    if (caFile.empty()) {
        loaded = SSL_CTX_set_default_verify_paths(ctx) == 1;
    } else {
        if (std::FILE* f = std::fopen(caFile.c_str(), "rb")) {
            std::fclose(f);
        } else {
            const int e = errno;
            SSL_CTX_free(ctx);
            throw ETrustRefused("Cannot read CA file \"" + caFile + "\". " + std::strerror(e));
        }
        loaded = SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) == 1;
    }
    if (!loaded) {
        const std::string why = LastTlsError();
        SSL_CTX_free(ctx);
        throw ETrustRefused(caFile.empty() ? "Cannot load the system's trusted certificates: " + why
                                           : "Cannot read CA file \"" + caFile + "\": " + why);
    }
    contexts.emplace(key, std::unique_ptr<SSL_CTX, TContextFree>(ctx));
    return ctx;
}

bool IsAddressLiteral(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}

} // namespace

TTlsConnection::TTlsConnection(int socket, const std::string& host, const std::string& caFile)
    : socket_(socket), host_(host) {
    ERR_clear_error();
    SSL_CTX* ctx = ContextFor(caFile);
    ssl_ = SSL_new(ctx);
    BIO* bio = ssl_ ? BIO_new(SocketMethod()) : nullptr;
    if (!bio) {
        SSL_free(ssl_);
        ssl_ = nullptr;
        throw ESockError("Cannot start TLS: " + LastTlsError());
    }
    BIO_set_data(bio, &socket_);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_verify(ssl_, SSL_VERIFY_PEER, nullptr);
    if (IsAddressLiteral(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_, host.c_str());
        SSL_set1_host(ssl_, host.c_str());
    }
    SSL_set_connect_state(ssl_);
}

TTlsConnection::~TTlsConnection() {
    SSL_free(ssl_);
}

void TTlsConnection::FailTls(const std::string& what) {
    throw ESockError(what + " with " + host_ + ": " + LastTlsError());
}

bool TTlsConnection::Handshake() {
    ERR_clear_error();
    WSASetLastError(0);
    const int r = SSL_do_handshake(ssl_);
    if (r == 1) return true;
    const int error = SSL_get_error(ssl_, r);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return false;
    const long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
        ERR_clear_error();
        throw ETrustRefused("certificate for " + host_ +
                            " is not trusted: " + X509_verify_cert_error_string(verify));
    }
    const bool eof = error == SSL_ERROR_SYSCALL
                         ? ERR_peek_error() == 0
                         : ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
    if (eof) {
        ERR_clear_error();
        throw ESockError("Connection closed by " + host_ + " during the TLS handshake");
    }
    FailTls("TLS handshake failed");
}

int TTlsConnection::Recv(void* buffer, int length, bool peek) {
    if (length <= 0) return 0;
    ERR_clear_error();
    WSASetLastError(0);
    size_t n = 0;
    const int r = peek ? SSL_peek_ex(ssl_, buffer, static_cast<size_t>(length), &n)
                       : SSL_read_ex(ssl_, buffer, static_cast<size_t>(length), &n);
    if (r == 1) return static_cast<int>(n);
    switch (SSL_get_error(ssl_, r)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        WSASetLastError(WSAEWOULDBLOCK);
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    case SSL_ERROR_SYSCALL:
        if (ERR_peek_error() == 0 && WSAGetLastError() != 0 && WSAGetLastError() != WSAEWOULDBLOCK)
            return -1; // the socket's own failure, a reset say
        uncleanEnd_ = true;
        ERR_clear_error();
        return 0;
    case SSL_ERROR_SSL:
        if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            uncleanEnd_ = true;
            ERR_clear_error();
            return 0;
        }
        FailTls("TLS failure");
    default:
        FailTls("TLS failure");
    }
}

int TTlsConnection::Send(const void* buffer, int length) {
    if (length <= 0) return 0;
    ERR_clear_error();
    WSASetLastError(0);
    size_t n = 0;
    const int r = SSL_write_ex(ssl_, buffer, static_cast<size_t>(length), &n);
    if (r == 1) return static_cast<int>(n);
    switch (SSL_get_error(ssl_, r)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        WSASetLastError(WSAEWOULDBLOCK);
        return -1;
    case SSL_ERROR_SYSCALL:
        if (ERR_peek_error() == 0 && WSAGetLastError() != 0) return -1;
        FailTls("TLS failure");
    default:
        FailTls("TLS failure");
    }
}

bool TTlsConnection::Pending() const {
    return SSL_pending(ssl_) > 0;
}

void TTlsConnection::Shutdown() {
    ERR_clear_error();
    if (SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
    ERR_clear_error();
}
