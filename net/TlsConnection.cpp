/*
 * Implements TTlsConnection by loading libssl at run time, resolving each needed function into a
 * table, and running an OpenSSL client over a custom BIO whose reads and writes go through the
 * event layer's SockRecv and SockSend. SSL_CTX contexts are cached per trust source under a mutex
 * and kept until exit. A connection is built on a connected socket, then Handshake is called until
 * it returns true, then Recv and Send move data, and Shutdown comes before destruction. Each call
 * first empties OpenSSL's error queue, so LastTlsError reports only that call's cause. OpenSSL's
 * want-read and want-write results become -1 with WSAEWOULDBLOCK, and the peer's end becomes 0.
 */
#include "net/TlsConnection.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/opensslv.h>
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

// --- The library, loaded at the first https: connection ----------------------------------
// Loading and relocating OpenSSL costs every run of the program more than listing a small
// archive does; only a download over TLS needs it, so it is opened then.

#if OPENSSL_VERSION_MAJOR >= 3
constexpr const char* kSslLibrary = "libssl.so." OPENSSL_MSTR(OPENSSL_VERSION_MAJOR);
#else
constexpr const char* kSslLibrary = "libssl.so.1.1";
#endif

// Every function used below; libssl's handle finds libcrypto's too.
#define TWK_TLS_FUNCTIONS(X)                                                                       \
    X(BIO_clear_flags)                                                                             \
    X(BIO_get_data)                                                                                \
    X(BIO_get_new_index)                                                                           \
    X(BIO_meth_new)                                                                                \
    X(BIO_meth_set_ctrl)                                                                           \
    X(BIO_meth_set_read)                                                                           \
    X(BIO_meth_set_write)                                                                          \
    X(BIO_new)                                                                                     \
    X(BIO_set_data)                                                                                \
    X(BIO_set_flags)                                                                               \
    X(BIO_set_init)                                                                                \
    X(ERR_clear_error)                                                                             \
    X(ERR_peek_error)                                                                              \
    X(ERR_peek_last_error)                                                                         \
    X(ERR_reason_error_string)                                                                     \
    X(OPENSSL_init_ssl)                                                                            \
    X(SSL_CTX_ctrl)                                                                                \
    X(SSL_CTX_free)                                                                                \
    X(SSL_CTX_load_verify_locations)                                                               \
    X(SSL_CTX_new)                                                                                 \
    X(SSL_CTX_set_default_verify_paths)                                                            \
    X(SSL_ctrl)                                                                                    \
    X(SSL_do_handshake)                                                                            \
    X(SSL_free)                                                                                    \
    X(SSL_get0_param)                                                                              \
    X(SSL_get_error)                                                                               \
    X(SSL_get_verify_result)                                                                       \
    X(SSL_is_init_finished)                                                                        \
    X(SSL_new)                                                                                     \
    X(SSL_peek_ex)                                                                                 \
    X(SSL_pending)                                                                                 \
    X(SSL_read_ex)                                                                                 \
    X(SSL_set1_host)                                                                               \
    X(SSL_set_bio)                                                                                 \
    X(SSL_set_connect_state)                                                                       \
    X(SSL_set_verify)                                                                              \
    X(SSL_shutdown)                                                                                \
    X(SSL_write_ex)                                                                                \
    X(TLS_client_method)                                                                           \
    X(X509_VERIFY_PARAM_set1_ip_asc)                                                               \
    X(X509_verify_cert_error_string)

// Each member is typed by decltype of the header's declaration, so calls through the table
// type-check like direct calls. A null member means dlsym found no such symbol.
struct TTlsLibrary {
// The argument is a function's name, declared as a member of the same name.
#define TWK_TLS_POINTER(name)                                                                      \
    decltype(&::name) name = nullptr; // NOLINT(bugprone-macro-parentheses)
    TWK_TLS_FUNCTIONS(TWK_TLS_POINTER)
#undef TWK_TLS_POINTER
    std::string Error; // why the library cannot be used; empty when it can
};

// Never throws; a failure is recorded in Error. Resolving goes on past a missing symbol, but only
// the first missing one in TWK_TLS_FUNCTIONS order is named.
TTlsLibrary LoadTlsLibrary() {
    TTlsLibrary lib;
    // Never closed: OpenSSL's own clean-up at exit runs from inside it.
    void* handle = dlopen(kSslLibrary, RTLD_NOW | RTLD_LOCAL);
    // dlerror may return null, hence the check before its text is appended.
    if (!handle) {
        const char* why = dlerror();
        lib.Error = std::string("the TLS library ") + kSslLibrary + " cannot be loaded" +
                    (why ? std::string(": ") + why : std::string());
        return lib;
    }
// A table with any null member is still returned. It stays unusable because Tls() refuses it
// whenever Error is set.
#define TWK_TLS_RESOLVE(name)                                                                      \
    lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                          \
    if (!lib.name && lib.Error.empty())                                                            \
        lib.Error = std::string("the TLS library ") + kSslLibrary + " lacks " + #name;
    TWK_TLS_FUNCTIONS(TWK_TLS_RESOLVE)
#undef TWK_TLS_RESOLVE
    return lib;
}

// The library, loaded once; raises ESockError when it cannot be had.
const TTlsLibrary& Tls() {
    // A function-local static, so loading happens once and is thread-safe. A failed load is never
    // retried: every later call throws the same message for the rest of the process.
    static const TTlsLibrary lib = LoadTlsLibrary();
    if (!lib.Error.empty()) throw ESockError("Cannot start TLS: " + lib.Error);
    return lib;
}

// --- The socket as OpenSSL's transport -------------------------------------------------

int SocketOf(BIO* bio) {
    // The BIO's data is the address of TTlsConnection::socket_, set in the constructor. The socket
    // number is read afresh on each transfer.
    return *static_cast<const int*>(Tls().BIO_get_data(bio));
}

int SocketRead(BIO* bio, char* buffer, int length) {
    // The flags are cleared first so that a retry flag left by an earlier would-block does not
    // outlive a successful call. OpenSSL reads BIO_FLAGS_SHOULD_RETRY to tell a would-block from a
    // hard error.
    Tls().BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    const int n = SockRecv(SocketOf(bio), buffer, length, 0);
    // Only a would-block sets the retry flag. Any other negative result leaves the flags clear,
    // and SSL_get_error then yields SSL_ERROR_SYSCALL with the layer's code in WSAGetLastError. A
    // 0 result is taken by OpenSSL as the peer's end.
    if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
        Tls().BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
    return n;
}

int SocketWrite(BIO* bio, const char* buffer, int length) {
    Tls().BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    const int n = SockSend(SocketOf(bio), buffer, length, 0);
    // Mirrors SocketRead with the write flag, so a write that stalls mid-record yields
    // SSL_ERROR_WANT_WRITE.
    if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
        Tls().BIO_set_flags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
    return n;
}

// Flush reports success because SocketWrite hands bytes straight to the socket. Returning 0 for
// every other command tells OpenSSL it is not supported.
long SocketControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* SocketMethod() {
    // Built once per process and never freed. BIO_get_new_index gives a type number unused by
    // OpenSSL's own BIOs, and BIO_TYPE_SOURCE_SINK marks it as an endpoint rather than a filter.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m =
            Tls().BIO_meth_new(Tls().BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "event socket");
        Tls().BIO_meth_set_read(m, SocketRead);
        Tls().BIO_meth_set_write(m, SocketWrite);
        Tls().BIO_meth_set_ctrl(m, SocketControl);
        return m;
    }();
    return method;
}

// --- Contexts: one per trust source, made on first use ---------------------------------

std::string LastTlsError() {
    // Takes the last queued entry, then empties the queue. With nothing queued, or a code without
    // a reason string, the text is generic.
    const unsigned long e = Tls().ERR_peek_last_error();
    const char* reason = e ? Tls().ERR_reason_error_string(e) : nullptr;
    Tls().ERR_clear_error();
    return reason ? reason : "unknown TLS error";
}

struct TContextFree {
    void operator()(SSL_CTX* ctx) const { Tls().SSL_CTX_free(ctx); }
};

SSL_CTX* ContextFor(const std::string& caFile) {
    // The library starts first, so that its own clean-up at exit runs after the contexts go.
    static const bool started = Tls().OPENSSL_init_ssl(0, nullptr) == 1;
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<SSL_CTX, TContextFree>> contexts;
    std::lock_guard guard(lock);
    if (!started) throw ESockError("Cannot start TLS: " + LastTlsError());
    // A CA file replaced while the program runs must not keep trusting its old contents.
    std::string key = caFile;
    // The NUL keeps a name ending in digits from matching another name plus its stat suffix. A
    // file replaced by rename gets a new inode, and one rewritten in place a new size or mtime, so
    // a fresh context is built while the old one stays cached. A file that cannot be stat'ed is
    // keyed by its name alone.
    if (struct stat st{}; !caFile.empty() && ::stat(caFile.c_str(), &st) == 0)
        key += '\0' + std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':' +
               std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
    // The map is never erased, so each returned pointer stays valid until exit. Every connection
    // with the same key shares one context.
    if (auto it = contexts.find(key); it != contexts.end()) return it->second.get();
    SSL_CTX* ctx = Tls().SSL_CTX_new(Tls().TLS_client_method());
    if (!ctx) throw ESockError("Cannot start TLS: " + LastTlsError());
    Tls().SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    // Partial writes let SSL_write_ex report fewer bytes than asked, which matches Send returning
    // the bytes moved. A moving write buffer lets a retried write pass the same bytes from a
    // different address.
    Tls().SSL_CTX_ctrl(ctx, SSL_CTRL_MODE,
                       SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER,
                       nullptr);
    bool loaded;
    if (caFile.empty()) {
        loaded = Tls().SSL_CTX_set_default_verify_paths(ctx) == 1;
    } else {
        // Opened only to capture errno, so the message carries the system's reason, such as a
        // missing file or refused permission, rather than OpenSSL's.
        if (std::FILE* f = std::fopen(caFile.c_str(), "rb")) {
            std::fclose(f);
        } else {
            const int e = errno;
            Tls().SSL_CTX_free(ctx);
            throw ETrustRefused("Cannot read CA file \"" + caFile + "\". " + std::strerror(e));
        }
        loaded = Tls().SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) == 1;
    }
    if (!loaded) {
        const std::string why = LastTlsError();
        Tls().SSL_CTX_free(ctx);
        throw ETrustRefused(caFile.empty() ? "Cannot load the system's trusted certificates: " + why
                                           : "Cannot read CA file \"" + caFile + "\": " + why);
    }
    contexts.emplace(key, std::unique_ptr<SSL_CTX, TContextFree>(ctx));
    return ctx;
}

// Accepts a dotted IPv4 address or a textual IPv6 one, and 16 bytes hold either. Brackets are
// rejected by inet_pton, so "[::1]" counts as a name.
bool IsAddressLiteral(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}

} // namespace

// The queue is cleared first so that a failure below names this constructor's cause. If SSL_new
// fails, ssl_ is null and SSL_free does nothing.
TTlsConnection::TTlsConnection(int socket, const std::string& host, const std::string& caFile)
    : socket_(socket), host_(host) {
    Tls().ERR_clear_error();
    SSL_CTX* ctx = ContextFor(caFile);
    ssl_ = Tls().SSL_new(ctx);
    BIO* bio = ssl_ ? Tls().BIO_new(SocketMethod()) : nullptr;
    if (!bio) {
        Tls().SSL_free(ssl_);
        ssl_ = nullptr;
        throw ESockError("Cannot start TLS: " + LastTlsError());
    }
    // The BIO keeps the address of socket_, not its value, which ties it to this object's location
    // for as long as ssl_ lives.
    Tls().BIO_set_data(bio, &socket_);
    Tls().BIO_set_init(bio, 1);
    // One BIO serves both directions. SSL_set_bio takes ownership, so SSL_free in the destructor
    // releases it too.
    Tls().SSL_set_bio(ssl_, bio, bio);
    // With no callback, a chain or host that fails verification aborts the handshake, and
    // Handshake turns that into ETrustRefused.
    Tls().SSL_set_verify(ssl_, SSL_VERIFY_PEER, nullptr);
    // SNI carries host names only, so an address literal is matched against the certificate's IP
    // entries and sends no SNI. A name gets both SNI and host-name checking.
    if (IsAddressLiteral(host)) {
        Tls().X509_VERIFY_PARAM_set1_ip_asc(Tls().SSL_get0_param(ssl_), host.c_str());
    } else {
        Tls().SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                       const_cast<char*>(host.c_str()));
        Tls().SSL_set1_host(ssl_, host.c_str());
    }
    Tls().SSL_set_connect_state(ssl_);
}

TTlsConnection::~TTlsConnection() {
    // A connection exists only once the library is loaded.
    if (ssl_) Tls().SSL_free(ssl_);
}

// Messages take the form "<what> with <host>: <reason>", and LastTlsError empties the queue as it
// builds them.
void TTlsConnection::FailTls(const std::string& what) {
    throw ESockError(what + " with " + host_ + ": " + LastTlsError());
}

// WSASetLastError(0) lets the SYSCALL case below distinguish a socket failure from none.
bool TTlsConnection::Handshake() {
    Tls().ERR_clear_error();
    WSASetLastError(0);
    const int r = Tls().SSL_do_handshake(ssl_);
    if (r == 1) return true;
    const int error = Tls().SSL_get_error(ssl_, r);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return false;
    // Checked before other causes, so a rejected certificate is reported as such rather than as
    // the generic failure OpenSSL also queues.
    const long verify = Tls().SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
        Tls().ERR_clear_error();
        throw ETrustRefused("certificate for " + host_ +
                            " is not trusted: " + Tls().X509_verify_cert_error_string(verify));
    }
    // This is the peer closing mid-handshake. With SSL_ERROR_SYSCALL, an empty queue means the
    // socket returned 0. With SSL_ERROR_SSL, OpenSSL 3 queues SSL_R_UNEXPECTED_EOF_WHILE_READING
    // instead.
    const bool eof = error == SSL_ERROR_SYSCALL ? Tls().ERR_peek_error() == 0
                                                : ERR_GET_REASON(Tls().ERR_peek_error()) ==
                                                      SSL_R_UNEXPECTED_EOF_WHILE_READING;
    if (eof) {
        Tls().ERR_clear_error();
        throw ESockError("Connection closed by " + host_ + " during the TLS handshake");
    }
    FailTls("TLS handshake failed");
}

// A peek leaves the bytes in OpenSSL's buffer, so the next read returns them again.
int TTlsConnection::Recv(void* buffer, int length, bool peek) {
    if (length <= 0) return 0;
    Tls().ERR_clear_error();
    WSASetLastError(0);
    size_t n = 0;
    const int r = peek ? Tls().SSL_peek_ex(ssl_, buffer, static_cast<size_t>(length), &n)
                       : Tls().SSL_read_ex(ssl_, buffer, static_cast<size_t>(length), &n);
    if (r == 1) return static_cast<int>(n);
    switch (Tls().SSL_get_error(ssl_, r)) {
    // A read can need a write, and the reverse. In either case the caller sees only WSAEWOULDBLOCK
    // and repeats the same call later.
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        WSASetLastError(WSAEWOULDBLOCK);
        return -1;
    // A clean end: the peer sent close_notify.
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    // An empty queue with a real socket error, such as a reset, returns -1 and leaves the error in
    // WSAGetLastError. Anything else, including a zero-byte read where the code is still the 0 set
    // above, is a close without close_notify. That reads as an end but marks uncleanEnd_.
    case SSL_ERROR_SYSCALL:
        if (Tls().ERR_peek_error() == 0 && WSAGetLastError() != 0 &&
            WSAGetLastError() != WSAEWOULDBLOCK)
            return -1; // the socket's own failure, a reset say
        uncleanEnd_ = true;
        Tls().ERR_clear_error();
        return 0;
    case SSL_ERROR_SSL:
        // OpenSSL 3 reports the same unclean end this way.
        if (ERR_GET_REASON(Tls().ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            uncleanEnd_ = true;
            Tls().ERR_clear_error();
            return 0;
        }
        FailTls("TLS failure");
    default:
        FailTls("TLS failure");
    }
}

// With partial writes enabled in the context, the count returned may be less than length, and the
// caller sends the rest.
int TTlsConnection::Send(const void* buffer, int length) {
    if (length <= 0) return 0;
    Tls().ERR_clear_error();
    WSASetLastError(0);
    size_t n = 0;
    const int r = Tls().SSL_write_ex(ssl_, buffer, static_cast<size_t>(length), &n);
    if (r == 1) return static_cast<int>(n);
    switch (Tls().SSL_get_error(ssl_, r)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        WSASetLastError(WSAEWOULDBLOCK);
        return -1;
    // The socket's own error returns -1 and stays in WSAGetLastError. A send has no end-of-stream
    // result, so anything else is a failure.
    case SSL_ERROR_SYSCALL:
        if (Tls().ERR_peek_error() == 0 && WSAGetLastError() != 0) return -1;
        FailTls("TLS failure");
    default:
        FailTls("TLS failure");
    }
}

// Counts decrypted bytes buffered inside OpenSSL. These no longer show on the socket, so a
// readiness check on the socket alone would miss them.
bool TTlsConnection::Pending() const {
    return Tls().SSL_pending(ssl_) > 0;
}

// close_notify goes out only after a finished handshake, with one call and no wait for the peer's
// reply. Any error, would-block included, is discarded, and the queue is cleared on both sides so
// no error reaches the next report.
void TTlsConnection::Shutdown() {
    Tls().ERR_clear_error();
    if (Tls().SSL_is_init_finished(ssl_)) Tls().SSL_shutdown(ssl_);
    Tls().ERR_clear_error();
}
