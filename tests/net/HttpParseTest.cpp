#include <gtest/gtest.h>

#include "net/HttpParse.h"

namespace {

TEST(HttpParse, ExtractFieldAndNthCharPos) {
    EXPECT_EQ(ExtractField("HTTP/1.0 200 OK\r\n", ' ', 2), "200");
    EXPECT_EQ(ExtractField("http://h:81/x", '/', 3), "h:81");
    EXPECT_EQ(ExtractField("a,,b", ',', 2), "");
    EXPECT_EQ(ExtractField("a,,b", ',', 3), "b");
    EXPECT_EQ(ExtractField("a", ',', 2), "");
    EXPECT_EQ(ExtractField("", ',', 1), "");
    EXPECT_EQ(NthCharPos("http://h/x", '/', 3), 9);
    EXPECT_EQ(NthCharPos("http://h", '/', 3), 9);
    EXPECT_EQ(NthCharPos("", '/', 1), 1);
}

TEST(HttpParse, StatusCodeIsTheSecondFieldOrZero) {
    const struct {
        std::string line;
        int16_t code;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n", 200},
        {"HTTP/1.1 404 Not Found\n", 404},
        {"HTTP/1.0 302 \r\n", 302},
        {"HTTP/1.0 200\r\n", 0}, // the terminator is part of the field
        {"HTTP/1.0\r\n", 0},
        {"HTTP/1.0 abc OK\r\n", 0},
        {"HTTP/1.0  200 OK\r\n", 0},
        {"HTTP/1.0 70000 X\r\n", 4464}, // low 16 bits
        {"HTTP/1.0 99999999999 X\r\n", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusCode(c.line), c.code) << c.line;
}

TEST(HttpParse, HeaderLinesByName) {
    const struct {
        std::string line;
        THeaderLineKind kind;
        std::string value;
        int32_t length;
    } cases[] = {
        {"Content-Length: 1000\r\n", hlContentLength, "", 1000},
        {"content-length:  77\r\n", hlContentLength, "", 77},
        {"CONTENT-LENGTH: abc12x\r\n", hlContentLength, "", 12},
        {"Content-Length: none\r\n", hlContentLength, "", 0},
        {"Content-Length: 99999999999\r\n", hlContentLength, "", 0},
        {"Content-Length:1000\r\n", hlOther, "", 0}, // glued to its value
        {"Location: /new/file\r\n", hlLocation, "/new/file", 0},
        {"LOCATION:   http://h/x\n", hlLocation, "http://h/x", 0},
        {"Location: " + std::string(300, 'p') + "\r\n", hlLocation, std::string(256, 'p'), 0},
        {"Set-Cookie: id=7; path=/\r\n", hlSetCookie, "id=7; path=/", 0},
        {"set-cookie: a=b\n", hlSetCookie, "a=b", 0},
        {"X-Location: /x\r\n", hlOther, "", 0},
        {"\r\n", hlEnd, "", 0},
        {"\n", hlEnd, "", 0},
        {"", hlEnd, "", 0},
    };
    for (const auto& c : cases) {
        const THeaderLine h = ParseHeaderLine(c.line);
        EXPECT_EQ(h.Kind, c.kind) << c.line;
        EXPECT_EQ(h.Value, c.value) << c.line;
        EXPECT_EQ(h.Length, c.length) << c.line;
    }
}

TEST(HttpParse, SplitURL) {
    const std::string longPath = "/" + std::string(300, 'd');
    const struct {
        std::string url;
        int32_t portBefore;
        std::string host;
        int32_t port;
        std::string path;
        bool appendSlash;
    } cases[] = {
        {"http://h/x/y.zip", 0, "h", 80, "/x/y.zip", false},
        {"http://h:8080", 0, "h", 8080, "/", true},
        {"http://h:8080/", 0, "h", 8080, "/", false},
        {"http://h", 0, "h", 80, "/", true},
        {"HTTP://h/a", 8080, "h", 80, "/a", false},
        {"ftp://h/f", 0, "h", 21, "/f", false},
        {"gopher://h/", 0, "h", 70, "/", false},
        {"h/file.zip", 0, "h", 80, "/file.zip", false},
        {"h/file.zip", 8080, "h", 8080, "/file.zip", false},
        {"h:81/x", 0, "h", 81, "/x", false},
        {"/bare/path", 8080, "", 8080, "/bare/path", false},
        {"/a:b", 8080, "", 8080, "/a:b", false},
        {"name", 8080, "name", 8080, "/", true},
        {"http://h" + longPath, 0, "h", 80, longPath.substr(0, 256), false},
    };
    for (const auto& c : cases) {
        const TURLParts p = SplitURL(c.url, c.portBefore);
        EXPECT_EQ(p.Host, c.host) << c.url;
        EXPECT_EQ(p.Port, c.port) << c.url;
        EXPECT_EQ(p.RequestPath, c.path) << c.url;
        EXPECT_EQ(p.AppendSlash, c.appendSlash) << c.url;
    }
}

TEST(HttpParse, SplitURLRefuses) {
    const struct {
        std::string url;
        std::string message;
    } cases[] = {
        {"", "Empty URL"},
        {"https://h/x", "HTTP Secure Socket is not supported"},
        {"HTTPS://h", "HTTP Secure Socket is not supported"},
        {"http://h/x\r\nX-Forged: 1", "Invalid URL"},
        {std::string("http://h/\0x", 11), "Invalid URL"},
    };
    for (const auto& c : cases) {
        try {
            SplitURL(c.url, 0);
            ADD_FAILURE() << "no exception for " << c.url;
        } catch (const EConvertError&) {
            ADD_FAILURE() << "conversion error for " << c.url;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, c.message) << c.url;
        }
    }
    try {
        SplitURL("http://h:8o/x", 0);
        ADD_FAILURE() << "no conversion error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message, "'8o' is not a valid integer value");
    }
}

TEST(HttpParse, VerbsAndTheirBodies) {
    const struct {
        CmdType cmd;
        const char* verb;
        bool body;
    } cases[] = {
        {cmdGet, "GET ", false},    {cmdOptions, "OPTIONS ", false}, {cmdHead, "HEAD ", false},
        {cmdPost, "POST ", true},   {cmdPut, "PUT ", true},          {cmdPatch, "PATCH ", true},
        {cmdCopy, "COPY ", false},  {cmdMove, "MOVE ", false},       {cmdDelete, "DELETE ", false},
        {cmdLink, "LINK ", false},  {cmdUnlink, "UNLINK ", false},   {cmdTrace, "TRACE ", true},
        {cmdQuery, "QUERY ", true},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(VerbText(c.cmd), c.verb);
        EXPECT_EQ(SendsBody(c.cmd), c.body) << c.verb;
    }
}

TEST(HttpParse, BasicCredentialsStayOnOneLine) {
    EXPECT_EQ(BasicCredentials("Aladdin", "open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // 60 bytes of "user:password": the encoder's two lines joined.
    const std::string user(30, 'u'), password(29, 'p');
    const std::string value = BasicCredentials(user, password);
    EXPECT_EQ(value.size(), 80u);
    EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(value.substr(0, 4), "dXV1");
}

TEST(HttpParse, RedirectTargetOfABareName) {
    EXPECT_EQ(RedirectTarget("/new/file", "h", 8080), "/new/file");
    EXPECT_EQ(RedirectTarget("", "h", 8080), "");
    EXPECT_EQ(RedirectTarget("http://o/x", "h", 8080), "http://o/x");
    EXPECT_EQ(RedirectTarget("other.zip", "h", 80), "http://h/other.zip");
    EXPECT_EQ(RedirectTarget("other.zip", "h", 8080), "http://h:8080/other.zip");
}

} // namespace
