// A scripted server on 127.0.0.1 that misbehaves: every reply ends either in a complete,
// right body or in a failure that names its cause; never in a success with wrong bytes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "net/TPXHTTP.h"
#include "tests/TestFiles.h"
#include "tests/TestSystem.h"
#include "tests/net/HttpTestServer.h"

namespace {

struct FaultCase {
    const char* name;
    TScriptedReply reply;
    std::string failure; // empty: success expected; else a part of the message
    std::string body;    // what the component holds afterwards (delivered bytes)
    int16_t code = 200;
    bool head = false;   // send HEAD instead of GET
    int32_t timeOut = 0; // 0: the component's default
};

const std::string kOk = "HTTP/1.0 200 OK\r\n";

// Replies whose body arrives whole.
std::vector<FaultCase> CompleteBodies() {
    return {
        {"length exact, connection kept open",
         {kOk + "Content-Length: 5\r\n\r\nhello", true},
         "",
         "hello"},
        {"bytes beyond the length are dropped",
         {kOk + "Content-Length: 3\r\n\r\nhelloEXTRA"},
         "",
         "hel"},
        {"no length: up to the orderly close", {kOk + "\r\nall of it"}, "", "all of it"},
        {"length glued to its name", {kOk + "Content-Length:2\r\n\r\nok", true}, "", "ok"},
        {"length repeated with one value",
         {kOk + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nok"},
         "",
         "ok"},
        {"chunked, with an extension and a trailer",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n6\r\n "
          "world\r\n0\r\nX-Trailer: t\r\n\r\n",
          true},
         "",
         "hello world"},
        {"chunked last of two codings, in capitals",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity ,\tCHUNKED\r\n\r\n2\r\nok\r\n0\r\n\r\n",
          true},
         "",
         "ok"},
        {"chunked not last: the body runs to the close",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, identity\r\n\r\n2\r\nok"},
         "",
         "2\r\nok"},
        {"interim replies are skipped",
         {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n" + kOk +
          "Content-Length: 2\r\n\r\nok"},
         "",
         "ok"},
        {"status line without a reason phrase",
         {"HTTP/1.0 200\r\nContent-Length: 2\r\n\r\nok"},
         "",
         "ok"},
        {"204 has no body", {"HTTP/1.0 204 No Content\r\n\r\n", true}, "", "", 204},
        {"304 has no body",
         {"HTTP/1.0 304 Not Modified\r\nContent-Length: 9\r\n\r\n", true},
         "",
         "",
         304},
        {"a reply to HEAD has no body",
         {kOk + "Content-Length: 100\r\n\r\n", true},
         "",
         "",
         200,
         true},
    };
}

// Replies cut short, and replies that break the protocol.
std::vector<FaultCase> CutShortOrMalformed() {
    return {
        {"body shorter than its length",
         {kOk + "Content-Length: 10\r\n\r\nshort"},
         "Connection closed after 5 of 10 bytes",
         "short"},
        {"a length of 10^15",
         {kOk + "Content-Length: 1000000000000000\r\n\r\nabc"},
         "Connection closed after 3 of 1000000000000000 bytes",
         "abc"},
        {"reset during the body",
         {kOk + "Content-Length: 100\r\n\r\nab", false, true},
         "reset",
         ""},
        {"reset where only the close would end the body",
         {kOk + "\r\nab", false, true},
         "reset",
         ""},
        {"header without its end",
         {kOk + "Server: s\r\n"},
         "Connection closed by 127.0.0.1 inside the response header",
         "Default.htm",
         0},
        {"no reply at all", {""}, "No reply from 127.0.0.1", "Default.htm", 0},
        {"chunked body cut off",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n8\r\nabc"},
         "Connection closed inside a chunked body after 8 bytes",
         "helloabc"},
        // Malformed.
        {"HTTP/0.9: no status line",
         {"just the body\n"},
         "Malformed status line from 127.0.0.1",
         "Default.htm",
         0},
        {"status out of range",
         {"HTTP/1.0 600 Odd\r\n\r\nx"},
         "Malformed status line",
         "Default.htm",
         0},
        {"status of four digits",
         {"HTTP/1.0 2000 OK\r\n\r\nx"},
         "Malformed status line",
         "Default.htm",
         0},
        {"not HTTP/1.x", {"ICY 200 OK\r\n\r\nx"}, "Malformed status line", "Default.htm", 0},
        {"negative length",
         {kOk + "Content-Length: -1\r\n\r\nx"},
         "Invalid Content-Length from 127.0.0.1",
         "Default.htm"},
        {"length not a number",
         {kOk + "Content-Length: 12abc\r\n\r\nx"},
         "Invalid Content-Length",
         "Default.htm"},
        {"length beyond 63 bits",
         {kOk + "Content-Length: 9223372036854775808\r\n\r\nx"},
         "Invalid Content-Length",
         "Default.htm"},
        {"lengths that disagree",
         {kOk + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc"},
         "Conflicting Content-Length",
         "Default.htm"},
        {"header line without a colon",
         {kOk + "Server s\r\n\r\nx"},
         "Malformed header line from 127.0.0.1",
         "Default.htm"},
        {"chunk size not hexadecimal",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nx"},
         "Malformed chunked body",
         ""},
        {"chunk without its line end",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n0\r\n\r\n"},
         "Malformed chunked body",
         "ab"},
    };
}

// Too much before the body, refused with bounded memory; and a server gone silent.
std::vector<FaultCase> TooLargeOrSilent() {
    const std::string longLine = "X-Long: " + std::string(70 * 1024, 'l') + "\r\n";
    std::string manyLines;
    for (int i = 0; i < 1001; ++i)
        manyLines += "X-N: " + std::to_string(i) + "\r\n";
    std::string bigHeader;
    for (int i = 0; i < 20; ++i)
        bigHeader += "X-Big: " + std::string(60 * 1024, 'b') + "\r\n";
    return {
        {"one header line over 64 KiB",
         {kOk + longLine + "\r\n"},
         "Response header too large",
         "Default.htm"},
        {"a header line that never ends",
         {kOk + "X: " + std::string(8 << 20, 'x')},
         "Response header too large",
         "Default.htm"},
        {"more than 1,000 header lines",
         {kOk + manyLines + "\r\n"},
         "Response header too large",
         "Default.htm"},
        {"more than 1 MiB of header",
         {kOk + bigHeader + "\r\n"},
         "Response header too large",
         "Default.htm"},
        // Silence.
        {"silent server",
         {"", true},
         "No data from 127.0.0.1 for 0.3 s (time-out)",
         "Default.htm",
         0,
         false,
         300},
        {"body stalls",
         {kOk + "Content-Length: 10\r\n\r\nabc", true},
         "No data from 127.0.0.1 for 0.3 s (time-out)",
         "abc",
         200,
         false,
         300},
    };
}

std::vector<FaultCase> Cases() {
    std::vector<FaultCase> cases = CompleteBodies();
    for (auto group : {CutShortOrMalformed, TooLargeOrSilent})
        for (FaultCase& c : group())
            cases.push_back(std::move(c));
    return cases;
}

void CheckCase(const FaultCase& c) {
    SCOPED_TRACE(c.name);
    THttpTestServer server({c.reply});
    TPXHTTP http;
    if (c.timeOut != 0) http.TimeOut = c.timeOut;
    int successes = 0;
    http.OnSuccess = [&](CmdType) { ++successes; };
    std::string failure;
    try {
        if (c.head)
            http.Head(server.Url("/f"));
        else
            http.Get(server.Url("/f"));
    } catch (const Exception& e) {
        failure = e.Message;
    }
    if (c.failure.empty()) {
        EXPECT_EQ(failure, "");
        EXPECT_EQ(successes, c.code < 299 ? 1 : 0);
    } else {
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        EXPECT_EQ(successes, 0);
    }
    // After a reset the bytes before it may or may not have been read.
    if (!c.reply.Reset) {
        EXPECT_EQ(http.Body, c.body);
        if (c.body != "Default.htm") {
            EXPECT_EQ(http.BytesRecvd, static_cast<int64_t>(c.body.size()));
        }
    }
    if (c.code != 0) {
        EXPECT_EQ(http.ReplyCode, c.code);
    }
    EXPECT_FALSE(http.Connected);
}

TEST(HttpFaults, CompleteOrAClearFailure) {
    for (const FaultCase& c : Cases())
        if (!c.reply.Reset) CheckCase(c);
}

TEST(HttpFaults, NotUnderWine_AResetIsAFailure) {
    if (testsys::UnderWine()) GTEST_SKIP() << "Wine reads a peer's reset as its orderly close";
    for (const FaultCase& c : Cases())
        if (c.reply.Reset) CheckCase(c);
}

// The same rules when the body goes to a file: a failure leaves no complete-looking file.
TEST(HttpFaults, ChunkedBodyIntoAFileAndEvents) {
    const testfiles::TempFolder folder;
    const std::string file = folder / "chunked.bin";
    const std::string chunks("3\r\nabc\r\n1\r\n\0\r\n0\r\n\r\n", 19);
    THttpTestServer server({{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks +
                                 "ignored after the last chunk",
                             true}});
    TPXHTTP http;
    http.InputFileMode = true;
    http.Body = file;
    int64_t lastRecvd = -1;
    http.OnPacketRecvd = [&](VOzararivu*) { lastRecvd = http.BytesRecvd; };
    http.Get(server.Url("/c"));
    EXPECT_EQ(testfiles::ReadFile(file), std::string("abc\0", 4));
    EXPECT_EQ(lastRecvd, 4);
    EXPECT_EQ(http.BytesTotal, 0);
}

std::string Redirect(int code, const std::string& location) {
    return "HTTP/1.0 " + std::to_string(code) + " Moved\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\n\r\n";
}

std::string RequestLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

TEST(HttpFaults, RedirectTargetsResolveAgainstTheRequestedURL) {
    const std::string longName(400, 'n');
    const struct {
        const char* name;
        int code;
        std::string location;
        std::string secondLine;
    } cases[] = {
        {"relative name", 302, "one.bin", "GET /sub/one.bin HTTP/1.0"},
        {"dot dot", 301, "../one.bin", "GET /one.bin HTTP/1.0"},
        {"query alone", 307, "?page=2", "GET /sub/x?page=2 HTTP/1.0"},
        {"absolute path with dots", 308, "/a/./b/../c", "GET /a/c HTTP/1.0"},
        {"fragment not sent, blank encoded", 303, "/a b#frag", "GET /a%20b HTTP/1.0"},
        {"long location is not cut", 302, "/" + longName, "GET /" + longName + " HTTP/1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        THttpTestServer server({{Redirect(c.code, c.location)}, {kOk + "\r\nthere"}});
        TPXHTTP http;
        http.Get(server.Url("/sub/x"));
        EXPECT_EQ(http.Body, "there");
        const std::vector<std::string> requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(RequestLine(requests[1]), c.secondLine);
    }
}

TEST(HttpFaults, RedirectMethodsAndOtherHosts) {
    THttpTestServer other({{kOk + "\r\nthere"}});
    const std::string otherAuthority = "//127.0.0.1:" + std::to_string(other.Port());
    const struct {
        const char* name;
        int code;
        std::string location;
        std::string secondRequestStart;
    } cases[] = {
        {"303 turns POST into GET without a body", 303, "/r", "GET /r HTTP/1.0"},
        {"307 keeps POST and its body", 307, "/r", "POST /r HTTP/1.0"},
        {"308 keeps POST and its body", 308, "/r", "POST /r HTTP/1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        THttpTestServer server({{Redirect(c.code, c.location)}, {kOk + "\r\ndone"}});
        TPXHTTP http;
        http.EncodePostData = false;
        http.Post(server.Url("/form"), "k=v");
        EXPECT_EQ(http.Body, "done");
        const std::vector<std::string> requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(RequestLine(requests[1]), c.secondRequestStart);
        const bool keepsBody = c.code != 303;
        EXPECT_EQ(requests[1].size() >= 3 && requests[1].substr(requests[1].size() - 3) == "k=v",
                  keepsBody);
        EXPECT_EQ(requests[1].find("Content-Length") != std::string::npos, keepsBody);
    }
    // A network-path reference moves to the other server; the user's password stays behind.
    THttpTestServer server({{Redirect(302, otherAuthority + "/y")}});
    TPXHTTP http;
    http.Get("http://user:pa%20ss@127.0.0.1:" + std::to_string(server.Port()) + "/x");
    EXPECT_EQ(http.Body, "there");
    const std::vector<std::string> first = server.Requests();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find("\r\nAuthorization: Basic dXNlcjpwYSBzcw==\r\n"), std::string::npos);
    EXPECT_NE(first[0].find("\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"),
              std::string::npos);
    const std::vector<std::string> there = other.Requests();
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(RequestLine(there[0]), "GET /y HTTP/1.0");
    EXPECT_EQ(there[0].find("Authorization"), std::string::npos);
}

TEST(HttpFaults, RedirectToAnotherSchemeSendsNothing) {
    for (const std::string location : {"ftp://127.0.0.1/f", "file:///etc/passwd", "mailto:a@b"}) {
        SCOPED_TRACE(location);
        THttpTestServer server({{Redirect(302, location)}, {kOk + "\r\nwrong"}});
        TPXHTTP http;
        try {
            http.Get(server.Url("/x"));
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "Redirect to unsupported scheme " +
                                     location.substr(0, location.find(':') + 1));
        }
        EXPECT_EQ(server.Requests().size(), 1u);
    }
}

TEST(HttpFaults, IPv6LiteralInBrackets) {
    THttpTestServer server({{kOk + "\r\nsix"}}, /*ipv6=*/true);
    TPXHTTP http;
    http.Get(server.Url("/v6"));
    EXPECT_EQ(http.Body, "six");
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(RequestLine(requests[0]), "GET /v6 HTTP/1.0");
    EXPECT_NE(requests[0].find("\r\nHost: [::1]:" + std::to_string(server.Port()) + "\r\n"),
              std::string::npos);
    // The component goes back to IPv4 for the next server.
    THttpTestServer four({{kOk + "\r\nfour"}});
    http.Get(four.Url("/v4"));
    EXPECT_EQ(http.Body, "four");
}

template <class T> bool IsA(const ESockError& e) {
    return dynamic_cast<const T*>(&e) != nullptr;
}

TEST(HttpFaults, ConnectFailuresInAUsersWords) {
    TUnansweredPort unanswered;
    const std::string silent = "127.0.0.1:" + std::to_string(unanswered.Listener.Port);
    TPXHTTP http;
    const struct {
        std::string url;
        int32_t connectTimeOut;
        std::string message;
        bool (*kind)(const ESockError&);
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", 0,
         "Connection refused by 127.0.0.1:", IsA<EConnectFailed>},
        {"http://no-such-host.invalid/", 0, "Could not resolve host no-such-host.invalid",
         IsA<EHostNotFound>},
        {"http://" + silent + "/", 50, "No connection to " + silent + " within 0.05 s (time-out)",
         IsA<ESockTimeout>},
    };
    for (const auto& c : cases) {
        http.ConnectTimeOut = c.connectTimeOut;
        try {
            http.Get(c.url);
            ADD_FAILURE() << "no exception for " << c.url;
        } catch (const ESockError& e) {
            EXPECT_EQ(e.Message.rfind(c.message, 0), 0u) << e.Message;
            EXPECT_TRUE(c.kind(e)) << e.Message;
        }
    }
}

} // namespace
