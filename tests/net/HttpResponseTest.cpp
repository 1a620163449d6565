// Responses, redirects, aborts and time-outs against scripted servers on 127.0.0.1, and
// one fetch from an independent HTTP/1.0 server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "net/TPXHTTP.h"
#include "tests/TestFiles.h"
#include "tests/TestSystem.h"
#include "tests/net/HttpTestServer.h"

namespace {

// What the events of one operation saw.
struct Events {
    std::vector<CmdType> successes, failures;
    int redirects = 0, authentications = 0, packets = 0;
    int64_t lastRecvd = -1, lastTotal = -1;

    void Watch(TPXHTTP& http) {
        http.OnSuccess = [this](CmdType c) { successes.push_back(c); };
        http.OnFailure = [this](CmdType c) { failures.push_back(c); };
        http.OnRedirect = [this](bool&) { ++redirects; };
        http.OnAuthenticationNeeded = [this](VOzararivu*) { ++authentications; };
        http.OnPacketRecvd = [this, &http](VOzararivu*) {
            ++packets;
            lastRecvd = http.BytesRecvd;
            lastTotal = http.BytesTotal;
        };
    }
};

struct ResponseCase {
    const char* name;
    std::string reply;
    int16_t code;
    int64_t total;
    std::string header;
    std::string body;
    int successes, failures, redirects, authentications;
};

TEST(HttpResponse, StatusHeaderAndBody) {
    const std::string binary("a\0b\r\n\r\nc\0", 9);
    const std::string kilo(1000, 'k');
    const ResponseCase cases[] = {
        {"announced length", "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + kilo, 200, 1000,
         "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n", kilo, 1, 0, 0, 0},
        {"length in lower case, extra blanks",
         "HTTP/1.0 200 OK\r\ncontent-length:  77\r\n\r\n" + std::string(77, 'x'), 200, 77,
         "HTTP/1.0 200 OK\r\ncontent-length:  77\r\n\r\n", std::string(77, 'x'), 1, 0, 0, 0},
        {"no length", "HTTP/1.0 200 OK\r\nServer: s\r\n\r\nabc", 200, 0,
         "HTTP/1.0 200 OK\r\nServer: s\r\n\r\n", "abc", 1, 0, 0, 0},
        {"bare LF lines", "HTTP/1.0 200 OK\nContent-Length: 3\n\nabc", 200, 3,
         "HTTP/1.0 200 OK\nContent-Length: 3\n\n", "abc", 1, 0, 0, 0},
        {"NULs and CR LF in the body", "HTTP/1.0 200 OK\r\n\r\n" + binary, 200, 0,
         "HTTP/1.0 200 OK\r\n\r\n", binary, 1, 0, 0, 0},
        {"status line without a reason phrase", "HTTP/1.0 200\r\n\r\nbody", 200, 0,
         "HTTP/1.0 200\r\n\r\n", "body", 1, 0, 0, 0},
        {"not found", "HTTP/1.0 404 Not Found\r\n\r\n<p>gone</p>", 404, 0,
         "HTTP/1.0 404 Not Found\r\n\r\n", "<p>gone</p>", 0, 1, 0, 0},
        {"authorisation needed", "HTTP/1.0 401 Unauthorized\r\n\r\nno", 401, 0,
         "HTTP/1.0 401 Unauthorized\r\n\r\n", "no", 0, 1, 0, 1},
        // Nothing names a new target: the operation ends after its one exchange.
        {"not modified", "HTTP/1.0 304 Not Modified\r\n\r\n", 304, 0,
         "HTTP/1.0 304 Not Modified\r\n\r\n", "", 0, 0, 1, 0},
        {"use proxy is not followed", "HTTP/1.0 305 Use Proxy\r\nLocation: /x\r\n\r\n", 305, 0,
         "HTTP/1.0 305 Use Proxy\r\nLocation: /x\r\n\r\n", "", 0, 0, 1, 0},
        {"299", "HTTP/1.0 299 X\r\n\r\n", 299, 0, "HTTP/1.0 299 X\r\n\r\n", "", 0, 0, 0, 0},
        {"399", "HTTP/1.0 399 X\r\n\r\n", 399, 0, "HTTP/1.0 399 X\r\n\r\n", "", 0, 0, 0, 0},
    };
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE(c.name);
        THttpTestServer server({{c.reply}});
        TPXHTTP http;
        Events events;
        events.Watch(http);
        http.Get(server.Url("/r"));
        EXPECT_EQ(http.ReplyCode, c.code);
        EXPECT_EQ(http.BytesTotal, c.total);
        EXPECT_EQ(http.Header, c.header);
        EXPECT_EQ(http.Body, c.body);
        EXPECT_EQ(http.BytesRecvd, static_cast<int64_t>(c.body.size()));
        EXPECT_EQ(static_cast<int>(events.successes.size()), c.successes);
        EXPECT_EQ(static_cast<int>(events.failures.size()), c.failures);
        EXPECT_EQ(events.redirects, c.redirects);
        EXPECT_EQ(events.authentications, c.authentications);
        EXPECT_EQ(server.Requests().size(), 1u);
        if (!c.body.empty()) {
            EXPECT_GE(events.packets, 1);
            EXPECT_EQ(events.lastRecvd, static_cast<int64_t>(c.body.size()));
            EXPECT_EQ(events.lastTotal, c.total);
        }
    }
}

TEST(HttpResponse, HeaderAndBodyIntoFiles) {
    const testfiles::TempFolder folder;
    const std::string head = folder / "head.txt";
    const std::string body = folder / "body.bin";
    THttpTestServer server(
        {{"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n" + std::string("ab\0c", 4)}});
    TPXHTTP http;
    http.OutputFileMode = true;
    http.InputFileMode = true;
    http.Header = head;
    http.Body = body;
    http.Get(server.Url("/f"));
    EXPECT_EQ(testfiles::ReadFile(head), "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n");
    EXPECT_EQ(testfiles::ReadFile(body), std::string("ab\0c", 4));
    EXPECT_EQ(http.Body, body);
}

std::string Redirect(int code, const std::string& location, const std::string& extra = "") {
    return "HTTP/1.0 " + std::to_string(code) + " Moved\r\n" + extra + "Location: " + location +
           "\r\n\r\nmoved";
}

std::string RequestLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

TEST(HttpRedirect, FollowsPathsNamesAndURLs) {
    THttpTestServer other({{"HTTP/1.0 200 OK\r\n\r\nthere"}});
    const struct {
        const char* name;
        std::string first;
        std::string secondLine;
    } cases[] = {
        {"302 with a path", Redirect(302, "/new/file"), "GET /new/file HTTP/1.0"},
        {"300 with a bare name", Redirect(300, "other.zip"), "GET /other.zip HTTP/1.0"},
        {"301 with a URL", Redirect(301, other.Url("/b")), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool elsewhere = c.secondLine.empty();
        std::vector<TScriptedReply> script{{c.first}};
        if (!elsewhere) script.push_back({"HTTP/1.0 200 OK\r\n\r\nhere"});
        THttpTestServer server(script);
        TPXHTTP http;
        Events events;
        events.Watch(http);
        http.Get(server.Url("/old"));
        EXPECT_EQ(http.ReplyCode, 200);
        EXPECT_EQ(http.Body, elsewhere ? "there" : "here");
        EXPECT_EQ(events.redirects, 1);
        EXPECT_EQ(events.successes.size(), 1u);
        const std::vector<std::string> requests = server.Requests();
        ASSERT_EQ(requests.size(), elsewhere ? 1u : 2u);
        if (!elsewhere) {
            EXPECT_EQ(RequestLine(requests[1]), c.secondLine);
            EXPECT_NE(
                requests[1].find("\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"),
                std::string::npos);
        }
    }
    const std::vector<std::string> there = other.Requests();
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(RequestLine(there[0]), "GET /b HTTP/1.0");
}

TEST(HttpRedirect, CredentialsStayWithTheirServer) {
    THttpTestServer other({{"HTTP/1.0 200 OK\r\n\r\nthere"}});
    THttpTestServer server({{Redirect(302, "/same")}, {Redirect(302, other.Url("/x"))}});
    TPXHTTP http;
    http.HeaderInfo.UserId = "Aladdin";
    http.HeaderInfo.Password = "open sesame";
    int aboutToSend = 0;
    http.OnAboutToSend = [&](VOzararivu*) { ++aboutToSend; };
    http.Get(server.Url("/start"));
    EXPECT_EQ(http.Body, "there");
    EXPECT_EQ(aboutToSend, 3);
    const std::string auth = "\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n";
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find(auth), std::string::npos);
    EXPECT_NE(requests[1].find(auth), std::string::npos);
    const std::vector<std::string> there = other.Requests();
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(there[0].find("Authorization"), std::string::npos);

    // The next operation starts from its own server again.
    THttpTestServer again({{"HTTP/1.0 200 OK\r\n\r\n"}});
    http.Get(again.Url("/"));
    EXPECT_NE(again.Requests().at(0).find(auth), std::string::npos);
}

TEST(HttpRedirect, HandsTheCookieOver) {
    THttpTestServer server({{Redirect(302, "/in", "Set-Cookie: id=7; path=/\r\n")},
                            {"HTTP/1.0 200 OK\r\n\r\nwelcome"}});
    TPXHTTP http;
    http.Get(server.Url("/login"));
    EXPECT_EQ(http.HeaderInfo.Cookie, "id=7; path=/");
    EXPECT_EQ(http.ReceivedCookie, "");
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].find("Cookie:"), std::string::npos);
    EXPECT_NE(requests[1].find("\r\nCookie: id=7; path=/\r\n"), std::string::npos);
}

TEST(HttpRedirect, TwentyAreFollowedTheTwentyFirstRaises) {
    for (const bool endsWell : {true, false}) {
        SCOPED_TRACE(endsWell ? "20 redirects" : "21 redirects");
        std::vector<TScriptedReply> script(20, {Redirect(302, "/loop")});
        script.push_back({endsWell ? "HTTP/1.0 200 OK\r\n\r\ndone" : Redirect(302, "/loop")});
        THttpTestServer server(script);
        TPXHTTP http;
        Events events;
        events.Watch(http);
        if (endsWell) {
            http.Get(server.Url("/loop"));
            EXPECT_EQ(http.Body, "done");
        } else {
            try {
                http.Get(server.Url("/loop"));
                ADD_FAILURE() << "no exception";
            } catch (const ESockError& e) {
                ADD_FAILURE() << "socket error " << e.Message;
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message, "Too many redirects");
            }
        }
        EXPECT_EQ(server.Requests().size(), 21u);
        EXPECT_EQ(events.redirects, endsWell ? 20 : 21);
    }
}

TEST(HttpRedirect, HandledByTheEventEndsTheOperation) {
    THttpTestServer server({{Redirect(302, "/elsewhere")}});
    TPXHTTP http;
    http.OnRedirect = [](bool& handled) { handled = true; };
    http.Get(server.Url("/a"));
    EXPECT_EQ(http.ReplyCode, 302);
    EXPECT_EQ(http.Location, "/elsewhere");
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(HttpRedirect, WithoutLocationOnAFreshComponent) {
    THttpTestServer server({{"HTTP/1.0 302 Found\r\n\r\n"}});
    TPXHTTP http;
    try {
        http.Get(server.Url("/a"));
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Empty URL");
    }
    EXPECT_EQ(server.Requests().size(), 1u);

    // A Location of an earlier reply is not this reply's target.
    THttpTestServer again({{Redirect(302, "/b")}, {"HTTP/1.0 302 Found\r\n\r\n"}});
    EXPECT_THROW(http.Get(again.Url("/a")), Exception);
    EXPECT_EQ(again.Requests().size(), 2u);
}

TEST(HttpTransfer, AbortFromPacketEventKeepsThePartialBody) {
    THttpTestServer server(
        {{"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\npartial", /*HoldOpen=*/true}});
    TPXHTTP http;
    http.OnPacketRecvd = [&](VOzararivu*) { http.Abort(); };
    try {
        http.Get(server.Url("/big"));
        ADD_FAILURE() << "no exception";
    } catch (const EAbortError& e) {
        EXPECT_EQ(e.Message, "Socket capture aborted");
    }
    EXPECT_FALSE(http.Body.empty());
    EXPECT_EQ(std::string("partial").substr(0, http.Body.size()), http.Body);
    EXPECT_EQ(http.BytesRecvd, static_cast<int64_t>(http.Body.size()));
    EXPECT_EQ(http.BytesTotal, 100000);
    EXPECT_FALSE(http.Connected);
}

TEST(HttpTransfer, SilentServerEndsByTimeOutAndTheComponentGoesOn) {
    THttpTestServer silent({{"", /*HoldOpen=*/true}});
    THttpTestServer answering({{"HTTP/1.0 200 OK\r\n\r\nfine"}});
    TPXHTTP http;
    http.TimeOut = 100;
    try {
        http.Get(silent.Url("/wait"));
        ADD_FAILURE() << "no exception";
    } catch (const EAbortError& e) {
        EXPECT_EQ(e.Message, "No data from 127.0.0.1 for 0.1 s (time-out)");
    }
    EXPECT_EQ(http.Body, "Default.htm");
    http.Get(answering.Url("/next"));
    EXPECT_EQ(http.Body, "fine");
}

TEST(HttpTransfer, RefusedConnection) {
    TPXHTTP http;
    try {
        http.Get("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/");
        ADD_FAILURE() << "no exception";
    } catch (const ESockError& e) {
        EXPECT_EQ(e.Message.rfind("Connection refused by 127.0.0.1:", 0), 0u) << e.Message;
    }
}

// python3 -m http.server in a folder of its own, on a port the system chooses.
class TPythonHttpServer {
public:
    explicit TPythonHttpServer(const std::string& folder)
        : server_("python3 -u -m http.server 0 --bind 127.0.0.1 --directory '" + folder + "'") {
        // "Serving HTTP on 127.0.0.1 port 40123 (http://127.0.0.1:40123/) ..."
        const std::string line = server_.FirstLine();
        const size_t at = line.find(" port ");
        if (at != std::string::npos) Port = std::atoi(line.c_str() + at + 6);
    }

    int Port = 0;

private:
    testsys::TBackgroundCommand server_;
};

TEST(HttpTransfer, FetchesFromAnIndependentServer) {
    const testfiles::TempFolder folder;
    std::string data(700001, '\0');
    std::mt19937 random(4);
    for (char& c : data)
        c = static_cast<char>(random());
    testfiles::WriteFile(folder / "files.twk", data);
    {
        TPythonHttpServer python(folder.path().string());
        ASSERT_GT(python.Port, 0);
        TPXHTTP http;
        Events events;
        events.Watch(http);
        http.Get("http://127.0.0.1:" + std::to_string(python.Port) + "/files.twk");
        EXPECT_EQ(http.ReplyCode, 200);
        EXPECT_EQ(http.BytesTotal, static_cast<int64_t>(data.size()));
        EXPECT_EQ(http.BytesRecvd, static_cast<int64_t>(data.size()));
        EXPECT_TRUE(http.Body == data) << "body differs";
        EXPECT_GE(events.packets, static_cast<int>(data.size() / 65536));
        EXPECT_EQ(events.lastRecvd, static_cast<int64_t>(data.size()));
    }
}

} // namespace
