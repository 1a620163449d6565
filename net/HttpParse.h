#pragma once
// The byte logic of the HTTP client: URL splitting, request line texts, status and header
// lines. Pure functions over strings: no socket, no component, so tables and fuzzers can
// drive them.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Exception.h"

// A text that should have been a number was not.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The kind of operation under way; the order is part of the interface.
enum CmdType {
    cmdGet,
    cmdOptions,
    cmdHead,
    cmdPost,
    cmdPut,
    cmdPatch,
    cmdCopy,
    cmdMove,
    cmdDelete,
    cmdLink,
    cmdUnlink,
    cmdTrace,
    cmdQuery,
};

// The n-th field (1-based) of text split at every delimiter; adjacent delimiters give empty
// fields; empty when there are fewer than n fields.
std::string ExtractField(const std::string& text, char delimiter, int n);
// 1-based position of the n-th occurrence of ch, or text length + 1 when there are fewer.
int NthCharPos(const std::string& text, char ch, int n);

// What a URL says about the next exchange. Host is empty when the URL names none (the
// previous host stays); Port is already resolved against the port passed in.
struct TURLParts {
    std::string Scheme;   // lower case; empty when the URL names none
    std::string UserInfo; // "user:password" before an "@", percent-decoded
    std::string Host;     // an IPv6 literal without its brackets
    int32_t Port = 80;
    std::string RequestPath;  // path and query, percent-encoded where needed, never empty
    bool AppendSlash = false; // the URL had no path: "/" goes after it
};
// Splits a URL as a caller gives it: "scheme://[user:password@]host[:port][/path][?query]",
// "host[:port]/path", or "/path". The fragment is dropped; space, control and non-ASCII
// bytes of the path are percent-encoded. Raises Exception "Empty URL", "HTTP Secure Socket
// is not supported" (unless allowHttps), "Invalid URL" (a host with a control byte or a
// broken IPv6 literal), or EConvertError for a port that is not 1 to 65535.
TURLParts SplitURL(const std::string& url, int32_t currentPort, bool allowHttps = false);

// The URL of path on a server named as a setting: "host[:port]" means http:, and
// "http://host[:port]" or "https://host[:port]" say the scheme (a trailing "/" is dropped).
std::string ServerURL(const std::string& server, const std::string& path);

// Percent-encodes the bytes that may not appear in a request target as they stand.
std::string EncodeRequestTarget(const std::string& text);
// "%xx" escapes decoded; a broken escape stays as it is.
std::string PercentDecode(const std::string& text);

// The scheme of a URI reference by RFC 3986 (lower case), or empty when it has none.
std::string SchemeOf(const std::string& reference);
// Resolves a URI reference against an absolute base URL by RFC 3986, section 5.2: relative
// paths, "." and "..", "//host", a query alone. The fragment is dropped.
std::string ResolveReference(const std::string& base, const std::string& reference);

// The request line's verb with its trailing blank.
const char* VerbText(CmdType command);
// Verbs that send a body and announce its length.
bool SendsBody(CmdType command);

// The value after "Basic " for a user and password: Base64 of "user:password" in one line.
std::string BasicCredentials(const std::string& userId, const std::string& password);

// Status codes the client and its users act on by name.
inline constexpr int HttpOk = 200;
inline constexpr int HttpNoContent = 204;
inline constexpr int HttpPartialContent = 206;
inline constexpr int HttpSeeOther = 303;
inline constexpr int HttpNotModified = 304;
inline constexpr int HttpUnauthorized = 401;
inline constexpr int HttpRangeNotSatisfiable = 416;
inline constexpr int HttpFirstClientError = 400; // from here on the request failed
// 2xx: the request was carried out.
constexpr bool IsHttpSuccess(int code) {
    return code >= 200 && code <= 299;
}

// The status code of a status line "HTTP/1.x NNN[ reason]" (terminator included or not),
// NNN from 100 to 599; 0 for anything else.
int16_t StatusCode(const std::string& line);

enum THeaderLineKind {
    hlOther,
    hlSetCookie,
    hlLocation,
    hlContentLength,
    hlTransferEncoding,
    hlEnd,
    hlMalformed, // no colon, or a blank inside or before the name
};
struct THeaderLine {
    THeaderLineKind Kind = hlOther;
    std::string Value;   // the value without surrounding blanks; Set-Cookie at most 256 bytes
    int64_t Length = -1; // Content-Length: plain digits that fit in 63 bits, else -1
};
// What may surround a header value: spaces and tabs.
inline constexpr std::string_view kHeaderBlanks = " \t";
// Classifies one header line as read, terminator included. Names match in any case. A bare
// LF, CR LF or an empty text (peer closed) ends the header.
THeaderLine ParseHeaderLine(const std::string& line);

// A chunk-size line of a chunked body: hexadecimal digits, an optional extension after
// ";", the terminator. False when it is anything else or the size needs more than 60 bits.
bool ParseChunkSize(const std::string& line, uint64_t& size);

// Limits on what a server may send before its body.
inline constexpr size_t MaxHeaderLineBytes = 64 * 1024;
inline constexpr size_t MaxHeaderBytes = 1024 * 1024;
inline constexpr int MaxHeaderLines = 1000;
