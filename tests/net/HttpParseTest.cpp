#include <gtest/gtest.h>

#include "net/HttpParse.h"
#include "net/PartialDownload.h"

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

TEST(HttpParse, StatusLineIsStrict) {
    const struct {
        std::string line;
        int16_t code;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n", 200},
        {"HTTP/1.1 404 Not Found\n", 404},
        {"HTTP/1.0 302 \r\n", 302},
        {"HTTP/1.0 200\r\n", 200}, // the reason phrase is optional
        {"HTTP/1.0 100 Continue\r\n", 100},
        {"HTTP/1.0 599 X\r\n", 599},
        {"HTTP/1.0 099 X\r\n", 0},
        {"HTTP/1.0 600 X\r\n", 0},
        {"HTTP/1.0 2000 X\r\n", 0},
        {"HTTP/1.0 20 X\r\n", 0},
        {"HTTP/1.0\r\n", 0},
        {"HTTP/1.0 abc OK\r\n", 0},
        {"HTTP/1.0  200 OK\r\n", 0},
        {"HTTP/2.0 200 OK\r\n", 0},
        {"http/1.0 200 OK\r\n", 0},
        {"ICY 200 OK\r\n", 0},
        {"<html>\n", 0},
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
        int64_t length;
    } cases[] = {
        {"Content-Length: 1000\r\n", hlContentLength, "1000", 1000},
        {"content-length:  77\r\n", hlContentLength, "77", 77},
        {"Content-Length:1000\r\n", hlContentLength, "1000", 1000},
        {"Content-Length: 1000 \t\r\n", hlContentLength, "1000", 1000},
        {"Content-Length: 9223372036854775807\r\n", hlContentLength, "9223372036854775807",
         9223372036854775807},
        {"Content-Length: 9223372036854775808\r\n", hlContentLength, "9223372036854775808", -1},
        {"CONTENT-LENGTH: abc12x\r\n", hlContentLength, "abc12x", -1},
        {"Content-Length: -5\r\n", hlContentLength, "-5", -1},
        {"Content-Length: +5\r\n", hlContentLength, "+5", -1},
        {"Content-Length: 5, 5\r\n", hlContentLength, "5, 5", -1},
        {"Content-Length: \r\n", hlContentLength, "", -1},
        {"Location: /new/file\r\n", hlLocation, "/new/file", -1},
        {"LOCATION:   http://h/x\n", hlLocation, "http://h/x", -1},
        {"Location: " + std::string(300, 'p') + "\r\n", hlLocation, std::string(300, 'p'), -1},
        {"Set-Cookie: id=7; path=/\r\n", hlSetCookie, "id=7; path=/", -1},
        {"set-cookie: " + std::string(300, 'c') + "\n", hlSetCookie, std::string(256, 'c'), -1},
        {"Transfer-Encoding: chunked\r\n", hlTransferEncoding, "chunked", -1},
        {"X-Location: /x\r\n", hlOther, "/x", -1},
        {"No colon here\r\n", hlMalformed, "", -1},
        {"Name : value\r\n", hlMalformed, "", -1},
        {" folded: line\r\n", hlMalformed, "", -1},
        {": no name\r\n", hlMalformed, "", -1},
        {"\r\n", hlEnd, "", -1},
        {"\n", hlEnd, "", -1},
        {"", hlEnd, "", -1},
    };
    for (const auto& c : cases) {
        const THeaderLine h = ParseHeaderLine(c.line);
        EXPECT_EQ(h.Kind, c.kind) << c.line;
        EXPECT_EQ(h.Value, c.value) << c.line;
        EXPECT_EQ(h.Length, c.length) << c.line;
    }
}

TEST(HttpParse, HeaderFieldOfAWholeHeader) {
    const std::string header = "HTTP/1.1 206 Partial Content\r\n"
                               "content-RANGE: \t bytes 5-9/10 \r\n"
                               "X-Empty: \r\n"
                               "X-Content-Range: no\r\n"
                               "Content-Range-Extra: no\r\n";
    const std::pair<std::string, std::string> cases[] = {
        {"Content-Range", "bytes 5-9/10"}, {"x-empty", ""}, {"Range", ""}, {"HTTP/1.1 206", ""}};
    for (const auto& [name, value] : cases)
        EXPECT_EQ(HeaderField(header, name), value) << name;
}

TEST(HttpParse, ChunkSizeLines) {
    const struct {
        std::string line;
        bool ok;
        uint64_t size;
    } cases[] = {
        {"1a\r\n", true, 26},
        {"0\r\n", true, 0},
        {"FF;name=v\r\n", true, 255},
        {"10 ; ext\n", true, 16},
        {"fffffffffffffff\r\n", true, 0xfffffffffffffffULL},
        {"1000000000000000\r\n", false, 0}, // beyond 60 bits
        {"\r\n", false, 0},
        {"-1\r\n", false, 0},
        {"0x10\r\n", false, 0},
        {"12 34\r\n", false, 0},
    };
    for (const auto& c : cases) {
        uint64_t size = 99;
        EXPECT_EQ(ParseChunkSize(c.line, size), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(size, c.size) << c.line;
        }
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
        std::string userInfo;
    } cases[] = {
        {"http://h/x/y.zip", 0, "h", 80, "/x/y.zip", false, ""},
        {"http://h:8080", 0, "h", 8080, "/", true, ""},
        {"http://h:8080/", 0, "h", 8080, "/", false, ""},
        {"http://h", 0, "h", 80, "/", true, ""},
        {"HTTP://h/a", 8080, "h", 80, "/a", false, ""},
        {"ftp://h/f", 0, "h", 21, "/f", false, ""},
        {"gopher://h/", 0, "h", 70, "/", false, ""},
        {"h/file.zip", 0, "h", 80, "/file.zip", false, ""},
        {"h/file.zip", 8080, "h", 8080, "/file.zip", false, ""},
        {"h:81/x", 0, "h", 81, "/x", false, ""},
        {"/bare/path", 8080, "", 8080, "/bare/path", false, ""},
        {"/a:b", 8080, "", 8080, "/a:b", false, ""},
        {"name", 8080, "name", 8080, "/", true, ""},
        {"http://h" + longPath, 0, "h", 80, longPath, false, ""},
        {"http://h:65535/", 0, "h", 65535, "/", false, ""},
        {"http://h:/x", 0, "h", 80, "/x", false, ""},
        {"http://[::1]:8080/x", 0, "::1", 8080, "/x", false, ""},
        {"http://[::1]/", 0, "::1", 80, "/", false, ""},
        {"http://u:p%40w@h/x", 0, "h", 80, "/x", false, "u:p@w"},
        {"http://h/x?q=1#frag", 0, "h", 80, "/x?q=1", false, ""},
        {"http://h?q=1", 0, "h", 80, "/?q=1", false, ""},
        {"http://h/a b/\xc3\xa9?x y", 0, "h", 80, "/a%20b/%C3%A9?x%20y", false, ""},
        {"http://h/x\r\nX-Forged: 1", 0, "h", 80, "/x%0D%0AX-Forged:%201", false, ""},
        {"http://h/%41%zz", 0, "h", 80, "/%41%zz", false, ""},
    };
    for (const auto& c : cases) {
        const TURLParts p = SplitURL(c.url, c.portBefore);
        EXPECT_EQ(p.Host, c.host) << c.url;
        EXPECT_EQ(p.Port, c.port) << c.url;
        EXPECT_EQ(p.RequestPath, c.path) << c.url;
        EXPECT_EQ(p.AppendSlash, c.appendSlash) << c.url;
        EXPECT_EQ(p.UserInfo, c.userInfo) << c.url;
    }
}

TEST(HttpParse, SplitURLRefuses) {
    const struct {
        std::string url;
        std::string message;
        bool conversion;
    } cases[] = {
        {"", "Empty URL", false},
        {"https://h/x", "HTTP Secure Socket is not supported", false},
        {"HTTPS://h", "HTTP Secure Socket is not supported", false},
        {"http://h\r\n/x", "Invalid URL", false},
        {std::string("http://h\0x/", 11), "Invalid URL", false},
        {"http://[::1/x", "Invalid URL", false},
        {"http://[::1]x/", "Invalid URL", false},
        {"http://h:8o/x", "Invalid port '8o' (1 to 65535)", true},
        {"http://h:65536/x", "Invalid port '65536' (1 to 65535)", true},
        {"http://h:0/x", "Invalid port '0' (1 to 65535)", true},
        {"http://h:-1/x", "Invalid port '-1' (1 to 65535)", true},
        {"http://h:4294967376/x", "Invalid port '4294967376' (1 to 65535)", true},
    };
    for (const auto& c : cases) {
        try {
            SplitURL(c.url, 0);
            ADD_FAILURE() << "no exception for " << c.url;
        } catch (const EConvertError& e) {
            EXPECT_TRUE(c.conversion) << c.url;
            EXPECT_EQ(e.Message, c.message) << c.url;
        } catch (const Exception& e) {
            EXPECT_FALSE(c.conversion) << c.url;
            EXPECT_EQ(e.Message, c.message) << c.url;
        }
    }
}

// The examples of RFC 3986, section 5.4, and the schemes a redirect may name.
TEST(HttpParse, ServerURL) {
    const struct {
        std::string server, url;
    } cases[] = {
        {"example.org", "http://example.org/f.twk"},
        {"127.0.0.1:8080", "http://127.0.0.1:8080/f.twk"},
        {"localhost:443", "http://localhost:443/f.twk"},
        {"https://example.org", "https://example.org/f.twk"},
        {"HTTPS://example.org:8443/", "HTTPS://example.org:8443/f.twk"},
        {"http://[::1]:81", "http://[::1]:81/f.twk"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerURL(c.server, "/f.twk"), c.url) << c.server;
}

TEST(HttpParse, ResolveReference) {
    const std::string base = "http://a/b/c/d;p?q";
    const struct {
        std::string ref, target;
    } cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q"},
        {"g#s", "http://a/b/c/g"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"http://o:81/x/../y", "http://o:81/y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveReference(base, c.ref), c.target) << c.ref;
    EXPECT_EQ(SchemeOf("FTP://h/"), "ftp");
    EXPECT_EQ(SchemeOf("mailto:a@b"), "mailto");
    EXPECT_EQ(SchemeOf("/a:b"), "");
    EXPECT_EQ(SchemeOf("1a:b"), "");
    EXPECT_EQ(SchemeOf("name"), "");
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

} // namespace
