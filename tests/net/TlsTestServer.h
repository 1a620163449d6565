#pragma once
// A scripted HTTPS peer on 127.0.0.1 for the client's tests, with a certificate authority
// and server certificates made here: one connection per script entry, as THttpTestServer,
// but over TLS. The authority's certificate is written to a file for the client to trust.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/net/HttpTestServer.h"

// What the server's certificate is like.
enum class TTestCert {
    Good,       // signed by the authority, for 127.0.0.1, ::1 and localhost
    Expired,    // as Good, but its validity ended yesterday
    OtherName,  // as Good, but for other.example only
    SelfSigned, // for 127.0.0.1, signed by itself
};

class TTestCertificates {
public:
    // Writes the authority's certificate to caFile.
    explicit TTestCertificates(const std::string& caFile) : CAFile(caFile) {
        caKey_ = EVP_EC_gen("P-256");
        ca_ = Make("twk test authority", {}, caKey_, nullptr, caKey_, 0, true);
        std::FILE* f = std::fopen(caFile.c_str(), "wb");
        if (!f || PEM_write_X509(f, ca_) != 1) throw std::runtime_error("CA file");
        std::fclose(f);
    }
    ~TTestCertificates() {
        X509_free(ca_);
        EVP_PKEY_free(caKey_);
    }
    TTestCertificates(const TTestCertificates&) = delete;
    TTestCertificates& operator=(const TTestCertificates&) = delete;

    // A server context with a fresh key and a certificate of the kind asked for.
    SSL_CTX* ServerContext(TTestCert kind) const {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        const std::vector<std::string> names =
            kind == TTestCert::OtherName
                ? std::vector<std::string>{"DNS:other.example"}
                : std::vector<std::string>{"IP:127.0.0.1", "IP:::1", "DNS:localhost"};
        const bool self = kind == TTestCert::SelfSigned;
        X509* cert = Make("twk test server", names, key, self ? nullptr : ca_, self ? key : caKey_,
                          kind == TTestCert::Expired ? -2 : 0, false);
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx, cert);
        SSL_CTX_use_PrivateKey(ctx, key);
        X509_free(cert);
        EVP_PKEY_free(key);
        return ctx;
    }

    const std::string CAFile;

private:
    // Valid from (daysShift - 1) to (daysShift + 1) days from now.
    static X509* Make(const std::string& cn, const std::vector<std::string>& names, EVP_PKEY* key,
                      X509* issuer, EVP_PKEY* issuerKey, int daysShift, bool ca) {
        static long serial = 1;
        X509* x = X509_new();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
        X509_gmtime_adj(X509_getm_notBefore(x), (daysShift - 1) * 86400L);
        X509_gmtime_adj(X509_getm_notAfter(x), (daysShift + 1) * 86400L);
        X509_set_pubkey(x, key);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
        X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
        X509V3_CTX v3;
        X509V3_set_ctx(&v3, issuer ? issuer : x, x, nullptr, nullptr, 0);
        const auto add = [&](int nid, const std::string& value) {
            X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
            X509_add_ext(x, e, -1);
            X509_EXTENSION_free(e);
        };
        add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
        if (ca) add(NID_key_usage, "critical,keyCertSign,cRLSign");
        std::string alt;
        for (const std::string& n : names)
            alt += (alt.empty() ? "" : ",") + n;
        if (!alt.empty()) add(NID_subject_alt_name, alt);
        X509_sign(x, issuerKey, EVP_sha256());
        return x;
    }

    EVP_PKEY* caKey_ = nullptr;
    X509* ca_ = nullptr;
};

// The TLS side of a scripted server on 127.0.0.1: the handshake on an accepted connection,
// the request header read through it and the reply written back.
class TTlsLoopbackServer : public TLoopbackServer {
protected:
    using TLoopbackServer::TLoopbackServer;

    struct TSslFree {
        void operator()(SSL* ssl) const {
            SSL_free(ssl);
            ERR_clear_error();
        }
    };
    using TSsl = std::unique_ptr<SSL, TSslFree>;

    // The server's side of a connection once its handshake is done; null when it failed.
    static TSsl Handshake(SSL_CTX* ctx, int fd) {
        // A client that stalls inside the handshake fails its test instead of hanging it.
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        TSsl ssl(SSL_new(ctx));
        SSL_set_fd(ssl.get(), fd);
        if (SSL_accept(ssl.get()) != 1) return nullptr;
        return ssl;
    }

    // Bytes to read: decrypted ones held by TLS or new ones on the socket.
    bool Readable(SSL* ssl, int fd) { return (ssl && SSL_pending(ssl) > 0) || WaitReadable(fd); }

    // Up to the blank line that ends a request header, or what came before the client
    // stopped; over TLS when ssl is given, else plain.
    std::string ReadRequestHeader(int fd, SSL* ssl) {
        std::string request;
        char buf[16384];
        while (request.find("\r\n\r\n") == std::string::npos && Readable(ssl, fd)) {
            const int n = ssl ? SSL_read(ssl, buf, sizeof buf)
                              : static_cast<int>(::recv(fd, buf, sizeof buf, 0));
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        return request;
    }

    // False when the client went before all of bytes was taken.
    static bool WriteAll(SSL* ssl, const std::string& bytes) {
        for (size_t at = 0; at < bytes.size();) {
            const int n = SSL_write(ssl, bytes.data() + at,
                                    static_cast<int>(std::min<size_t>(16384, bytes.size() - at)));
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }
};

struct TTlsReply : TScriptedReply {
    bool CloseNotify = true;  // end with TLS's own close before the TCP close
    bool NoHandshake = false; // accept the connection but never answer the handshake
};

class TTlsTestServer : public TTlsLoopbackServer {
public:
    TTlsTestServer(const TTestCertificates& certs, TTestCert kind, std::vector<TTlsReply> script)
        : ctx_(certs.ServerContext(kind)), script_(std::move(script)) {
        Start([this] {
            ServeScript();
            CloseListener();
        });
    }
    ~TTlsTestServer() {
        Stop();
        SSL_CTX_free(ctx_);
    }

    std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(Port()) + path;
    }
    std::vector<std::string> Requests() {
        Stop();
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void ServeScript() {
        for (const TTlsReply& reply : script_) {
            if (!WaitForConnection()) return;
            const int fd = Accept();
            if (fd < 0) return;
            if (reply.NoHandshake) {
                char b;
                while (WaitReadable(fd) && ::recv(fd, &b, 1, 0) > 0) {
                }
                ::close(fd);
                continue;
            }
            if (TSsl ssl = Handshake(ctx_, fd)) Answer(ssl.get(), fd, reply);
            if (reply.Reset) {
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
            ::close(fd);
        }
    }

    void Answer(SSL* ssl, int fd, const TTlsReply& reply) {
        const std::string request = ReadRequestHeader(fd, ssl);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        if (!WriteAll(ssl, reply.Bytes)) return;
        if (reply.HoldOpen) {
            char buf[16384];
            while (Readable(ssl, fd) && SSL_read(ssl, buf, sizeof buf) > 0) {
            }
        }
        if (reply.CloseNotify && !reply.Reset) SSL_shutdown(ssl);
    }

    SSL_CTX* ctx_;
    std::vector<TTlsReply> script_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};
