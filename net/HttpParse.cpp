#include "net/HttpParse.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "net/PXConst.h"
#include "net/TPXUUProcessor.h"

namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string WithoutTerminator(std::string s) {
    if (!s.empty() && s.back() == '\n') s.pop_back();
    if (!s.empty() && s.back() == '\r') s.pop_back();
    return s;
}

// Text after the line's first blank, terminator removed. Further blanks before the value
// are legal in a header and skipped, or "Location:  /x" would name a host "  ".
std::string ValueAfterName(const std::string& line) {
    std::string value = WithoutTerminator(line.substr(line.find(' ') + 1));
    value.erase(0, std::min(value.size(), value.find_first_not_of(" \t")));
    return value.substr(0, 256);
}

bool TryStrToInt(const std::string& text, int32_t& result) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i])) return false;
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return false;
    result = static_cast<int32_t>(value);
    return true;
}

} // namespace

std::string ExtractField(const std::string& text, char delimiter, int n) {
    if (n < 1) return {};
    size_t start = 0;
    for (int field = 1; field < n; ++field) {
        const size_t next = text.find(delimiter, start);
        if (next == std::string::npos) return {};
        start = next + 1;
    }
    const size_t end = text.find(delimiter, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int NthCharPos(const std::string& text, char ch, int n) {
    int seen = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == ch && ++seen == n) return static_cast<int>(i) + 1;
    return static_cast<int>(text.size()) + 1;
}

int32_t StrToIntDef(const std::string& text, int32_t fallback) {
    int32_t value = 0;
    return TryStrToInt(text, value) ? value : fallback;
}

int32_t StrToInt(const std::string& text) {
    int32_t value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}

TURLParts SplitURL(const std::string& url, int32_t currentPort) {
    if (url.empty()) throw Exception(sEmptyURL);
    if (std::any_of(url.begin(), url.end(), [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return b < 0x20 || b == 0x7F;
        }))
        throw Exception(sInvalidURL);

    TURLParts parts;
    parts.Port = currentPort == 0 ? 80 : currentPort;

    const bool hasSlashes = url.find("//") != std::string::npos;
    size_t pathStart = std::string::npos;
    if (hasSlashes)
        pathStart = static_cast<size_t>(NthCharPos(url, '/', 3) - 1);
    else
        pathStart = url.find('/');
    if (pathStart < url.size()) parts.RequestPath = url.substr(pathStart, 256);

    // Only a colon before the first "/" can end a scheme; a colon inside a bare path is
    // part of the path and must not reset the port.
    const size_t colon = url.find(':');
    if (colon != std::string::npos && colon < url.find('/')) {
        const std::string scheme = Lower(ExtractField(url, ':', 1));
        if (scheme == "gopher")
            parts.Port = 70;
        else if (scheme == "ftp")
            parts.Port = 21;
        else if (scheme == "https")
            throw Exception(sHttpsNotSupported);
        else
            parts.Port = 80;
    }

    std::string host;
    if (hasSlashes)
        host = ExtractField(url, '/', 3);
    else if (url.front() != '/')
        host = ExtractField(url, '/', 1);
    if (const size_t c = host.find(':'); c != std::string::npos) {
        parts.Port = StrToInt(ExtractField(host, ':', 2));
        host.resize(c);
    }
    parts.Host = host;

    if (parts.RequestPath.empty()) {
        parts.RequestPath = "/";
        parts.AppendSlash = true;
    }
    return parts;
}

const char* VerbText(CmdType command) {
    switch (command) {
    case cmdGet:
        return "GET ";
    case cmdOptions:
        return "OPTIONS ";
    case cmdHead:
        return "HEAD ";
    case cmdPost:
        return "POST ";
    case cmdPut:
        return "PUT ";
    case cmdPatch:
        return "PATCH ";
    case cmdCopy:
        return "COPY ";
    case cmdMove:
        return "MOVE ";
    case cmdDelete:
        return "DELETE ";
    case cmdLink:
        return "LINK ";
    case cmdUnlink:
        return "UNLINK ";
    case cmdTrace:
        return "TRACE ";
    case cmdQuery:
        return "QUERY ";
    }
    return "GET ";
}

bool SendsBody(CmdType command) {
    switch (command) {
    case cmdPost:
    case cmdPut:
    case cmdPatch:
    case cmdTrace:
    case cmdQuery:
        return true;
    default:
        return false;
    }
}

std::string BasicCredentials(const std::string& userId, const std::string& password) {
    TMemoryStream in, out;
    in.WriteString(userId + ":" + password);
    TPXUUProcessor encoder;
    encoder.Method = uuMime;
    encoder.InputStream = &in;
    encoder.OutputStream = &out;
    encoder.Encode();
    // The encoder breaks lines every 45 input bytes; a header value must be one line.
    std::string value = out.Data();
    std::erase(value, '\r');
    std::erase(value, '\n');
    return value;
}

int16_t StatusCode(const std::string& line) {
    return static_cast<int16_t>(StrToIntDef(ExtractField(line, ' ', 2), 0) & 0xFFFF);
}

THeaderLine ParseHeaderLine(const std::string& line) {
    THeaderLine result;
    if (line.empty() || line == "\n" || line == "\r\n") {
        result.Kind = hlEnd;
        return result;
    }
    const std::string upper = Upper(line);
    const std::string name = ExtractField(upper, ' ', 1);
    if (name == "SET-COOKIE:") {
        result.Kind = hlSetCookie;
        result.Value = ValueAfterName(line);
    } else if (name == "LOCATION:") {
        result.Kind = hlLocation;
        result.Value = ValueAfterName(line);
    } else if (name == "CONTENT-LENGTH:") {
        result.Kind = hlContentLength;
        // A line cut off by a closing peer may end right after the colon.
        const std::string rest = upper.substr(std::min(upper.size(), upper.find("ENGTH:") + 7));
        const auto first = std::find_if(rest.begin(), rest.end(), IsDigit);
        const auto last = std::find_if_not(first, rest.end(), IsDigit);
        result.Length = StrToIntDef(std::string(first, last), 0);
    }
    return result;
}

std::string RedirectTarget(const std::string& location, const std::string& host, int32_t port) {
    // Nothing to follow: the next exchange fails with "Empty URL" instead of asking the root.
    if (location.empty() || location.find('/') != std::string::npos) return location;
    // The port stays too: "http://host/" alone would move the request to port 80.
    const std::string server = port == 80 ? host : host + ":" + std::to_string(port);
    return "http://" + server + "/" + location;
}
