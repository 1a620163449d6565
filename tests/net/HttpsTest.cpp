// The client over TLS against a loopback server whose certificates the test makes: a trusted
// server's body arrives byte for byte; every certificate or protocol fault is a failure that
// names it, with nothing delivered; redirects between http: and https: keep their rules.
#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "net/TPXHTTP.h"
#include "tests/net/TlsTestServer.h"

namespace {

const std::string kOk = "HTTP/1.0 200 OK\r\n";

const TTestCertificates& Certificates() {
    static const TTestCertificates certs(testing::TempDir() + "twk-test-ca-" +
                                         std::to_string(::getpid()) + ".pem");
    return certs;
}

std::string RandomBytes(size_t n) {
    std::mt19937 random(7);
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

struct TlsCase {
    const char* name;
    TTestCert cert;
    TTlsReply reply;
    std::string failure; // empty: success with body
    std::string body;
    bool trustCA = true;
    std::string host = "127.0.0.1";
    int32_t timeOut = 0;
};

// Runs every case against a TLS server of its own: the body or the failure, and the request
// only when the server was trusted.
void ExpectTlsCases(std::span<const TlsCase> cases) {
    for (const TlsCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTlsTestServer server(Certificates(), c.cert, {c.reply});
        TPXHTTP http;
        if (c.trustCA) http.CAFile = Certificates().CAFile;
        if (c.timeOut) http.TimeOut = c.timeOut;
        std::string failure;
        try {
            http.Get(server.Url("/f", c.host));
        } catch (const Exception& e) {
            failure = e.Message;
        }
        if (c.failure.empty()) {
            EXPECT_EQ(failure, "");
        } else {
            EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        }
        EXPECT_EQ(http.Body.size(), c.body.size());
        EXPECT_TRUE(http.Body == c.body);
        EXPECT_FALSE(http.Connected);
        const std::vector<std::string> requests = server.Requests();
        const bool trusted = c.failure.find("not trusted") == std::string::npos &&
                             c.failure.find("time-out") == std::string::npos;
        ASSERT_EQ(requests.size(), trusted ? 1u : 0u);
        if (trusted) {
            const std::string port = std::to_string(server.Port());
            EXPECT_EQ(requests[0].rfind("GET /f HTTP/1.0\r\n", 0), 0u);
            EXPECT_NE(requests[0].find("\r\nHost: " + c.host + ":" + port + "\r\n"),
                      std::string::npos);
        }
    }
}

TEST(Https, BodiesArriveWhole) {
    const std::string big = RandomBytes(3 << 20);
    const TlsCase cases[] = {
        {"3 MiB with its length",
         TTestCert::Good,
         {{kOk + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big}},
         "",
         big},
        {"up to TLS's end of data", TTestCert::Good, {{kOk + "\r\nall of it"}}, "", "all of it"},
        {"length complete, no TLS close",
         TTestCert::Good,
         {{kOk + "Content-Length: 2\r\n\r\nok"}, false},
         "",
         "ok"},
        {"name checked against a DNS entry",
         TTestCert::Good,
         {{kOk + "\r\nnamed"}},
         "",
         "named",
         true,
         "localhost"},
        {"chunked",
         TTestCert::Good,
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true}},
         "",
         "abc"},
    };
    ExpectTlsCases(cases);
}

// Refused before any request is sent.
TEST(Https, UntrustedServersAreRefused) {
    const TlsCase cases[] = {
        {"authority not trusted",
         TTestCert::Good,
         {{kOk + "\r\nsecret"}},
         "certificate for 127.0.0.1 is not trusted: unable to get local issuer certificate",
         "Default.htm",
         false},
        {"self-signed",
         TTestCert::SelfSigned,
         {{kOk + "\r\nsecret"}},
         "certificate for 127.0.0.1 is not trusted: self-signed certificate",
         "Default.htm"},
        {"expired",
         TTestCert::Expired,
         {{kOk + "\r\nsecret"}},
         "certificate for 127.0.0.1 is not trusted: certificate has expired",
         "Default.htm"},
        {"address not in the certificate",
         TTestCert::OtherName,
         {{kOk + "\r\nsecret"}},
         "certificate for 127.0.0.1 is not trusted: IP address mismatch",
         "Default.htm"},
        {"name not in the certificate",
         TTestCert::OtherName,
         {{kOk + "\r\nsecret"}},
         "certificate for localhost is not trusted: hostname mismatch",
         "Default.htm",
         true,
         "localhost"},
    };
    ExpectTlsCases(cases);
}

TEST(Https, CutShortIsAFailure) {
    const TlsCase cases[] = {
        {"closed without TLS's end of data",
         TTestCert::Good,
         {{kOk + "\r\ncut"}, false},
         "Connection closed by 127.0.0.1 without the TLS end of data after 3 bytes",
         "cut"},
        {"shorter than its length",
         TTestCert::Good,
         {{kOk + "Content-Length: 10\r\n\r\nshort"}},
         "Connection closed after 5 of 10 bytes",
         "short"},
        {"server silent in the handshake",
         TTestCert::Good,
         {{"", true}, true, true},
         "No data from 127.0.0.1 for 0.3 s (time-out)",
         "Default.htm",
         true,
         "127.0.0.1",
         300},
    };
    ExpectTlsCases(cases);
}

TEST(Https, CAFileThatCannotBeRead) {
    TTlsTestServer server(Certificates(), TTestCert::Good, {{{kOk + "\r\nx"}}});
    TPXHTTP http;
    http.CAFile = testing::TempDir() + "no-such-ca.pem";
    try {
        http.Get(server.Url("/f"));
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message.rfind("Cannot read CA file \"" + http.CAFile + "\"", 0), 0u)
            << e.Message;
    }
}

std::string Redirect(const std::string& location) {
    return "HTTP/1.0 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

TEST(Https, RedirectsBetweenSchemes) {
    // http: to https: is followed, without the credentials of the first origin.
    {
        TTlsTestServer secure(Certificates(), TTestCert::Good, {{{kOk + "\r\nsecure"}}});
        THttpTestServer plain({{Redirect(secure.Url("/s"))}});
        TPXHTTP http;
        http.CAFile = Certificates().CAFile;
        http.Get("http://u:p@127.0.0.1:" + std::to_string(plain.Port()) + "/p");
        EXPECT_EQ(http.Body, "secure");
        const std::vector<std::string> requests = secure.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].rfind("GET /s HTTP/1.0\r\n", 0), 0u);
        EXPECT_EQ(requests[0].find("Authorization"), std::string::npos);
        EXPECT_NE(plain.Requests()[0].find("Authorization: Basic"), std::string::npos);
    }
    // https: to http: only when allowed; refused, the plain server hears nothing.
    for (const bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "downgrade allowed" : "downgrade refused");
        THttpTestServer plain({{kOk + "\r\nplain"}});
        TTlsTestServer secure(Certificates(), TTestCert::Good, {{{Redirect(plain.Url("/p"))}}});
        TPXHTTP http;
        http.CAFile = Certificates().CAFile;
        http.AllowDowngrade = allow;
        std::string failure;
        try {
            http.Get(secure.Url("/s"));
        } catch (const Exception& e) {
            failure = e.Message;
        }
        EXPECT_EQ(failure, allow ? "" : "Redirect from https: to http: refused");
        EXPECT_EQ(http.Body, allow ? "plain" : "");
        EXPECT_EQ(plain.Requests().size(), allow ? 1u : 0u);
    }
    // A relative Location on an https: page stays on https:.
    {
        TTlsTestServer secure(Certificates(), TTestCert::Good,
                              {{{Redirect("../there")}}, {{kOk + "\r\nthere"}}});
        TPXHTTP http;
        http.CAFile = Certificates().CAFile;
        http.Get(secure.Url("/a/b"));
        EXPECT_EQ(http.Body, "there");
        const std::vector<std::string> requests = secure.Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].rfind("GET /there HTTP/1.0\r\n", 0), 0u);
    }
}

} // namespace
