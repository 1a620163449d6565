// The exact bytes of each request, as a scripted server on 127.0.0.1 receives them.
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>

#include "net/TPXHTTP.h"
#include "platform/Streams.h"
#include "tests/TestFiles.h"
#include "tests/net/HttpTestServer.h"

namespace {

const std::string kAccept =
    "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
    "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n";
const std::string kType = "Content-type: application/x-www-form-urlencoded\r\n";
const std::string kHost = "Host: 127.0.0.1\r\n";

struct RequestCase {
    const char* name;
    CmdType command;
    // Runs one operation; url is "http://127.0.0.1:<port>".
    std::function<void(TPXHTTP&, const std::string& url)> run;
    std::string expected;
};

std::string Replace(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Runs every case against a server of its own and compares the request it received.
void ExpectRequestBytes(std::span<const RequestCase> cases) {
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        THttpTestServer server({{"HTTP/1.0 200 OK\r\n\r\n"}});
        TPXHTTP http;
        std::vector<CmdType> successes;
        http.OnSuccess = [&](CmdType cmd) { successes.push_back(cmd); };
        c.run(http, server.Url(""));
        const std::vector<std::string> requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        // The Host line names the port when it is not 80.
        EXPECT_EQ(requests[0],
                  Replace(c.expected, kHost,
                          "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"));
        EXPECT_EQ(successes, std::vector<CmdType>{c.command});
    }
}

TEST(HttpRequest, BytesOfGetAndItsHeaders) {
    const std::string longName(300, 'd');
    const RequestCase cases[] = {
        {"get", cmdGet, [](TPXHTTP& h, const std::string& u) { h.Get(u + "/x/y.zip"); },
         "GET /x/y.zip HTTP/1.0\r\n" + kHost + kAccept + kType + "\r\n"},
        {"get without path", cmdGet, [](TPXHTTP& h, const std::string& u) { h.Get(u); },
         "GET / HTTP/1.0\r\n" + kHost + kAccept + kType + "\r\n"},
        {"get with a long path, not cut", cmdGet,
         [&](TPXHTTP& h, const std::string& u) { h.Get(u + "/" + longName); },
         "GET /" + longName + " HTTP/1.0\r\n" + kHost + kAccept + kType + "\r\n"},
        {"get drops the fragment, encodes blanks and controls", cmdGet,
         [](TPXHTTP& h, const std::string& u) { h.Get(u + "/a b\r\nX: 1?q=\xc3\xa9#top"); },
         "GET /a%20b%0D%0AX:%201?q=%C3%A9 HTTP/1.0\r\n" + kHost + kAccept + kType + "\r\n"},
        {"get through proxy", cmdGet,
         [](TPXHTTP& h, const std::string& u) {
             h.Proxy = "127.0.0.1";
             h.ProxyPort = std::stoi(u.substr(u.rfind(':') + 1));
             h.Get("http://www.example.invalid:8080");
         },
         "GET http://www.example.invalid:8080/ HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n"
         "Host: www.example.invalid:8080\r\n" +
             kAccept + kType + "\r\n"},
        {"post through proxy", cmdPost,
         [](TPXHTTP& h, const std::string& u) {
             h.Proxy = "127.0.0.1";
             h.ProxyPort = std::stoi(u.substr(u.rfind(':') + 1));
             h.Post("http://www.example.invalid/form", "v");
         },
         "POST http://www.example.invalid/form HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n"
         "Host: www.example.invalid\r\n" +
             kAccept + kType + "Content-Length: 1\r\n\r\nv"},
        {"get with header info", cmdGet,
         [](TPXHTTP& h, const std::string& u) {
             h.HeaderInfo.LocalProgram = "twk-test/1";
             h.HeaderInfo.LocalMailAddress = "pub@example.invalid";
             h.HeaderInfo.Cookie = "id=7";
             h.HeaderInfo.Referer = "http://r.example.invalid/";
             h.HeaderInfo.UserId = "Aladdin";
             h.HeaderInfo.Password = "open sesame";
             h.Get(u + "/a");
         },
         "GET /a HTTP/1.0\r\n" + kHost + kAccept +
             "User-Agent: twk-test/1\r\nFrom: pub@example.invalid\r\nCookie: id=7\r\n"
             "Referer: http://r.example.invalid/\r\n"
             "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n" +
             kType + "\r\n"},
        {"user without password", cmdGet,
         [](TPXHTTP& h, const std::string& u) {
             h.HeaderInfo.UserId = "Aladdin";
             h.Get(u + "/a");
         },
         "GET /a HTTP/1.0\r\n" + kHost + kAccept + kType + "\r\n"},
    };
    ExpectRequestBytes(cases);
}

TEST(HttpRequest, BytesOfEveryOtherVerb) {
    const testfiles::TempFolder folder;
    const std::string sendFile = folder / "body.bin";
    testfiles::WriteFile(sendFile, std::string("x\0y\r\nz", 6));
    const RequestCase cases[] = {
        {"options", cmdOptions, [](TPXHTTP& h, const std::string& u) { h.Options(u + "/o"); },
         "OPTIONS /o HTTP/1.0\r\n" + kHost + kAccept + kType + "\r\n"},
        {"head", cmdHead, [](TPXHTTP& h, const std::string& u) { h.Head(u + "/h"); },
         "HEAD /h HTTP/1.0\r\n" + kHost + kAccept + kType + "\r\n"},
        {"delete", cmdDelete, [](TPXHTTP& h, const std::string& u) { h.Delete(u + "/d"); },
         "DELETE /d HTTP/1.0\r\n" + kHost + kAccept + kType + "\r\n"},
        {"post encodes its data", cmdPost,
         [](TPXHTTP& h, const std::string& u) { h.Post(u + "/p", "a b&c=d"); },
         "POST /p HTTP/1.0\r\n" + kHost + kAccept + kType +
             "Content-Length: 11\r\n\r\na+b%26c%3dd"},
        {"post as it stands", cmdPost,
         [](TPXHTTP& h, const std::string& u) {
             h.EncodePostData = false;
             h.Post(u + "/p", "a b");
         },
         "POST /p HTTP/1.0\r\n" + kHost + kAccept + kType + "Content-Length: 3\r\n\r\na b"},
        {"post a file", cmdPost,
         [&](TPXHTTP& h, const std::string& u) {
             h.OutputFileMode = true;
             h.Header = folder / "head.txt";
             h.Post(u + "/p", sendFile);
         },
         "POST /p HTTP/1.0\r\n" + kHost + kAccept + kType + "Content-Length: 6\r\n\r\n" +
             std::string("x\0y\r\nz", 6)},
        {"put with a NUL", cmdPut,
         [](TPXHTTP& h, const std::string& u) { h.Put(u + "/f", std::string("a\0b", 3)); },
         "PUT /f HTTP/1.0\r\n" + kHost + kAccept + kType + "Content-Length: 3\r\n\r\n" +
             std::string("a\0b", 3)},
        {"patch", cmdPatch, [](TPXHTTP& h, const std::string& u) { h.Patch(u + "/f", "p=1"); },
         "PATCH /f HTTP/1.0\r\n" + kHost + kAccept + kType + "Content-Length: 3\r\n\r\np=1"},
        {"trace", cmdTrace, [](TPXHTTP& h, const std::string& u) { h.Trace(u + "/t", "t"); },
         "TRACE /t HTTP/1.0\r\n" + kHost + kAccept + kType + "Content-Length: 1\r\n\r\nt"},
        {"query", cmdQuery, [](TPXHTTP& h, const std::string& u) { h.Query(u + "/q", "q 1"); },
         "QUERY /q HTTP/1.0\r\n" + kHost + kAccept + kType + "Content-Length: 3\r\n\r\nq 1"},
        {"copy", cmdCopy, [](TPXHTTP& h, const std::string& u) { h.Copy(u + "/src", "/dst"); },
         "COPY /src HTTP/1.0\r\n" + kHost + kAccept + kType + "URI-header: /dst\r\n\r\n"},
        {"move", cmdMove, [](TPXHTTP& h, const std::string& u) { h.Move(u + "/src", "/dst"); },
         "MOVE /src HTTP/1.0\r\n" + kHost + kAccept + kType + "URI-header: /dst\r\n\r\n"},
        {"link", cmdLink,
         [](TPXHTTP& h, const std::string& u) { h.Link(u + "/l", "</n>; rel=\"next\""); },
         "LINK /l HTTP/1.0\r\n" + kHost + kAccept + kType + "Link: </n>; rel=\"next\"\r\n\r\n"},
        {"unlink", cmdUnlink, [](TPXHTTP& h, const std::string& u) { h.Unlink(u + "/l", "</n>"); },
         "UNLINK /l HTTP/1.0\r\n" + kHost + kAccept + kType + "Link: </n>\r\n\r\n"},
    };
    ExpectRequestBytes(cases);
}

TEST(HttpRequest, BarePathKeepsHostAndPort) {
    THttpTestServer server({{"HTTP/1.0 200 OK\r\n\r\none"}, {"HTTP/1.0 200 OK\r\n\r\ntwo"}});
    TPXHTTP http;
    http.Get(server.Url("/first"));
    http.Get("/second");
    EXPECT_EQ(http.Body, "two");
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], "GET /second HTTP/1.0\r\nHost: 127.0.0.1:" +
                               std::to_string(server.Port()) + "\r\n" + kAccept + kType + "\r\n");
}

TEST(HttpRequest, ParseURLSetsTheComponent) {
    TPXHTTP http;
    http.CurrentURL = "http://h.example.invalid:8080";
    http.ParseURL();
    EXPECT_EQ(http.Host, "h.example.invalid");
    EXPECT_EQ(http.Port, 8080);
    EXPECT_EQ(http.RequestPath, "/");
    EXPECT_EQ(http.CurrentURL, "http://h.example.invalid:8080/");

    http.CurrentURL = "other.example.invalid/f.zip";
    http.ParseURL();
    EXPECT_EQ(http.Host, "other.example.invalid");
    EXPECT_EQ(http.Port, 8080);
    EXPECT_EQ(http.RequestPath, "/f.zip");
}

TEST(HttpRequest, RefusedBeforeAnyConnection) {
    const struct {
        std::string url;
        std::string message;
    } cases[] = {
        {"", "Empty URL"},
        {"https://127.0.0.1:0/x", "Invalid port '0' (1 to 65535)"},
        {"http://127.0.0.1\r\nX-Forged: 1/x", "Invalid URL"},
        {"http://127.0.0.1:70000/x", "Invalid port '70000' (1 to 65535)"},
        // Other schemes are other protocols: nothing goes out, even to the port named.
        {"ftp://127.0.0.1:%/x", "Unsupported URL scheme ftp: (only http: and https: URLs)"},
        {"GOPHER://127.0.0.1:%/", "Unsupported URL scheme gopher: (only http: and https: URLs)"},
        {"file:///etc/passwd", "Unsupported URL scheme file: (only http: and https: URLs)"},
        {"file:/etc/passwd", "Unsupported URL scheme file: (only http: and https: URLs)"},
    };
    for (const auto& c : cases) {
        THttpTestServer server({{"HTTP/1.0 200 OK\r\n\r\n"}});
        TPXHTTP http;
        int aboutToSend = 0;
        http.OnAboutToSend = [&](VOzararivu*) { ++aboutToSend; };
        const std::string url = Replace(c.url, "%", std::to_string(server.Port()));
        try {
            http.Get(url);
            ADD_FAILURE() << "no exception for " << url;
        } catch (const ESockError& e) {
            ADD_FAILURE() << "socket error " << e.Message;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, c.message);
        }
        EXPECT_EQ(aboutToSend, 0);
        EXPECT_EQ(http.Body, "Default.htm");
        EXPECT_TRUE(server.Requests().empty()) << url;
    }
}

TEST(HttpRequest, UnreadableSendFileFailsBeforeConnecting) {
    THttpTestServer server({{"HTTP/1.0 200 OK\r\n\r\n"}});
    TPXHTTP http;
    http.OutputFileMode = true;
    EXPECT_THROW(http.Put(server.Url("/f"), testing::TempDir() + "no-such-file.bin"), EFOpenError);
    EXPECT_TRUE(server.Requests().empty());
}

} // namespace
