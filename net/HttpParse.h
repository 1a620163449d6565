#pragma once
// The byte logic of the HTTP client: URL splitting, request line texts, status and header
// lines. Pure functions over strings: no socket, no component, so tables and fuzzers can
// drive them.
#include <cstdint>
#include <string>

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

// Decimal integer with an optional sign, the whole text; otherwise EConvertError.
int32_t StrToInt(const std::string& text);
// As StrToInt, but fallback instead of raising.
int32_t StrToIntDef(const std::string& text, int32_t fallback);

// What a URL says about the next exchange. Host is empty when the URL names none (the
// previous host stays); Port is already resolved against the port passed in.
struct TURLParts {
    std::string Host;
    int32_t Port = 80;
    std::string RequestPath;  // at most 256 bytes, never empty
    bool AppendSlash = false; // the URL had no path: "/" goes after it
};
// Raises Exception "Empty URL", "HTTP Secure Socket is not supported", "Invalid URL" (a
// control byte, which would break or forge request lines), or EConvertError for a port
// that is not a number.
TURLParts SplitURL(const std::string& url, int32_t currentPort);

// The request line's verb with its trailing blank.
const char* VerbText(CmdType command);
// Verbs that send a body and announce its length.
bool SendsBody(CmdType command);

// The value after "Basic " for a user and password: Base64 of "user:password" in one line.
std::string BasicCredentials(const std::string& userId, const std::string& password);

// The status code of a status line: its second blank-separated field as an integer (low
// 16 bits), 0 when that is not a number. "HTTP/1.0 200\r\n" gives 0: the terminator is part
// of the field.
int16_t StatusCode(const std::string& line);

enum THeaderLineKind { hlOther, hlSetCookie, hlLocation, hlContentLength, hlEnd };
struct THeaderLine {
    THeaderLineKind Kind = hlOther;
    std::string Value;  // Set-Cookie, Location: the text after the first blank, max 256
    int32_t Length = 0; // Content-Length: the first run of digits, 0 if none or too big
};
// Classifies one header line as read, terminator included. Names match in any case but
// must be followed by a blank. A bare LF, CR LF or an empty text (peer closed) ends the
// header.
THeaderLine ParseHeaderLine(const std::string& line);

// A redirect target without any "/" is a name below the root of the server that sent it;
// an empty one stays empty.
std::string RedirectTarget(const std::string& location, const std::string& host, int32_t port);
