/*
 * Parses and builds the text pieces of HTTP traffic: URL references and their resolution, percent
 * encoding and decoding, request verbs, Basic credentials, and the status, header and chunk-size
 * lines of a response. SplitReference breaks a reference into scheme, authority, path and query.
 * ResolveReference merges a reference with a base from those pieces and cleans the path with
 * RemoveDotSegments. SplitURL takes a URL to fetch apart into user info, host, port and an encoded
 * request path, and throws on bad input. The response-line parsers signal bad input with 0, false
 * or a malformed kind instead of throwing.
 */
#include "net/HttpParse.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "net/PXConst.h"
#include "net/TPXUUProcessor.h"
#include "platform/Text.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string WithoutTerminator(std::string s) {
    if (!s.empty() && s.back() == '\n') s.pop_back();
    if (!s.empty() && s.back() == '\r') s.pop_back();
    return s;
}

} // namespace

// Fields count from 1, and empty fields count too. For "a,,c", n=2 gives "" and n=3 gives "c". A
// field past the last delimiter also gives "".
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

// Returns a 1-based position. For "a/b/c" and '/', n=2 gives 4. Asking past the last match gives
// size+1, here 6.
int NthCharPos(const std::string& text, char ch, int n) {
    int seen = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == ch && ++seen == n) return static_cast<int>(i) + 1;
    return static_cast<int>(text.size()) + 1;
}

namespace {

bool IsSchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool HasControl(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

int32_t PortNumber(const std::string& text, int32_t fallback) {
    if (text.empty()) return fallback; // "host:" means the default port
    // At most five digits keeps std::stoi in range. "65536", "0" and "8a" all reach the throw.
    const bool digits = text.size() <= 5 && std::all_of(text.begin(), text.end(), IsDigit);
    const int32_t port = digits ? std::stoi(text) : 0;
    if (port < 1 || port > UINT16_MAX)
        throw EConvertError("Invalid port '" + text + "' (1 to 65535)");
    return port;
}

// The pieces of a reference by RFC 3986, appendix B.
struct TReference {
    bool HasScheme = false, HasAuthority = false, HasQuery = false;
    std::string Scheme, Authority, Path, Query;
};

TReference SplitReference(std::string ref) {
    TReference r;
    // The fragment goes first, so a ':' or '?' inside it can't be taken for a scheme or query.
    if (const size_t hash = ref.find('#'); hash != std::string::npos) ref.resize(hash);
    const std::string scheme = SchemeOf(ref);
    if (!scheme.empty()) {
        r.HasScheme = true;
        r.Scheme = scheme;
        // Erases the scheme and its colon.
        ref.erase(0, scheme.size() + 1);
    }
    // The authority runs from "//" to the next '/' or '?'. For "//h/p?q" it is "h", leaving
    // "/p?q".
    if (ref.compare(0, 2, "//") == 0) {
        r.HasAuthority = true;
        const size_t end = ref.find_first_of("/?", 2);
        r.Authority = ref.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        ref.erase(0, end == std::string::npos ? ref.size() : end);
    }
    if (const size_t q = ref.find('?'); q != std::string::npos) {
        r.HasQuery = true;
        r.Query = ref.substr(q + 1);
        ref.resize(q);
    }
    r.Path = ref;
    return r;
}

// Works on the path as text. For "/a/b/../c/./d": "/a" and "/b" move to out, "/../" drops "/b",
// "/./" becomes "/", and the result is "/a/c/d".
std::string RemoveDotSegments(std::string in) {
    std::string out;
    while (!in.empty()) {
        if (in.compare(0, 3, "../") == 0) {
            in.erase(0, 3);
        } else if (in.compare(0, 2, "./") == 0 || in.compare(0, 3, "/./") == 0) {
            // Erasing two characters of "/./x" leaves "/x".
            in.erase(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.compare(0, 4, "/../") == 0 || in == "/..") {
            in = in.size() == 3 ? "/" : in.substr(3);
            const size_t last = out.rfind('/');
            // Drops out's last segment together with its slash.
            out.resize(last == std::string::npos ? 0 : last);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            // Moves the first segment, with its leading slash if any, to out.
            const size_t next = in.find('/', 1);
            out += in.substr(0, next);
            in.erase(0, next == std::string::npos ? in.size() : next);
        }
    }
    return out;
}

} // namespace

std::string SchemeOf(const std::string& reference) {
    const size_t colon = reference.find(':');
    // A scheme must be non-empty and start with a letter. For "1x:y" it returns "".
    if (colon == std::string::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(reference[0])))
        return {};
    if (!std::all_of(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(colon),
                     IsSchemeChar))
        return {};
    return AsciiLower(reference.substr(0, colon));
}

std::string ResolveReference(const std::string& base, const std::string& reference) {
    const TReference b = SplitReference(base);
    const TReference r = SplitReference(reference);
    TReference t;
    // A reference with its own scheme keeps all its parts and only gets its path cleaned.
    if (r.HasScheme) {
        t = r;
        t.Path = RemoveDotSegments(r.Path);
    } else {
        t.HasScheme = b.HasScheme;
        t.Scheme = b.Scheme;
        if (r.HasAuthority) {
            t.HasAuthority = true;
            t.Authority = r.Authority;
            t.Path = RemoveDotSegments(r.Path);
            t.HasQuery = r.HasQuery;
            t.Query = r.Query;
        } else {
            t.HasAuthority = b.HasAuthority;
            t.Authority = b.Authority;
            if (r.Path.empty()) {
                t.Path = b.Path;
                t.HasQuery = r.HasQuery || b.HasQuery;
                t.Query = r.HasQuery ? r.Query : b.Query;
            } else {
                if (r.Path.front() == '/') {
                    t.Path = RemoveDotSegments(r.Path);
                } else if (b.HasAuthority && b.Path.empty()) {
                    t.Path = RemoveDotSegments("/" + r.Path);
                } else {
                    // Merges onto the base path up to its last slash. Base "/a/b" with "c/../d"
                    // becomes "/a/c/../d", which cleans to "/a/d".
                    const size_t slash = b.Path.rfind('/');
                    const std::string dir =
                        slash == std::string::npos ? "" : b.Path.substr(0, slash + 1);
                    t.Path = RemoveDotSegments(dir + r.Path);
                }
                t.HasQuery = r.HasQuery;
                t.Query = r.Query;
            }
        }
    }
    std::string out;
    if (t.HasScheme) out += t.Scheme + ":";
    if (t.HasAuthority) out += "//" + t.Authority;
    out += t.Path;
    if (t.HasQuery) out += "?" + t.Query;
    return out;
}

std::string EncodeRequestTarget(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        // Spaces, control bytes, DEL and bytes of 0x80 and above become %XX, so byte 0xC3 gives
        // "%C3". '%' passes through, so existing escapes survive.
        if (b <= 0x20 || b >= 0x7F) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string PercentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must lie inside the text. "%zz" and a trailing "%4" are copied as they
        // are.
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // "%2F" becomes '/'.
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {

// The port a scheme's URL goes to unless it names one.
int32_t SchemePort(const std::string& scheme, bool allowHttps) {
    if (scheme == "gopher") return 70;
    if (scheme == "ftp") return 21;
    // https is refused unless allowed. Any other scheme, unknown ones included, gets 80.
    if (scheme == "https" && !allowHttps) throw Exception(sHttpsNotSupported);
    return scheme == "https" ? 443 : 80;
}

// "[user:password@]host[:port]", the host an IPv6 literal in brackets or a name or address.
void SplitAuthority(std::string authority, TURLParts& parts) {
    // The last '@' splits, so an '@' in the user info stays part of it.
    if (const size_t at = authority.rfind('@'); at != std::string::npos) {
        parts.UserInfo = PercentDecode(authority.substr(0, at));
        authority.erase(0, at + 1);
    }
    if (HasControl(authority)) throw Exception(sInvalidURL);
    size_t portAt = std::string::npos; // where the port's digits start
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        // Refuses "[]", a missing ']', and anything but ':' after ']'. "[::1]:8080" gives host
        // "::1" and port 8080.
        if (close == std::string::npos || close == 1 ||
            (close + 1 < authority.size() && authority[close + 1] != ':'))
            throw Exception(sInvalidURL);
        parts.Host = authority.substr(1, close - 1);
        // For "[::1]:" the port text is empty, so PortNumber keeps the fallback.
        if (close + 1 < authority.size()) portAt = close + 2;
    } else {
        const size_t colon = authority.find(':');
        // Without a colon the whole text is the host.
        parts.Host = authority.substr(0, colon);
        if (colon != std::string::npos) portAt = colon + 1;
    }
    // The fallback is the scheme's port or the caller's current one.
    if (portAt != std::string::npos) parts.Port = PortNumber(authority.substr(portAt), parts.Port);
}

} // namespace

TURLParts SplitURL(const std::string& url, int32_t currentPort, bool allowHttps) {
    if (url.empty()) throw Exception(sEmptyURL);

    TURLParts parts;
    // A current port of 0 means none, so 80 applies.
    parts.Port = currentPort == 0 ? 80 : currentPort;
    std::string rest = url.substr(0, url.find('#'));

    // "scheme://": the scheme decides the default port. Without "//" a colon belongs to
    // "host:port" or to a bare path.
    const size_t slashes = rest.find("//");
    std::string authority;
    if (slashes != std::string::npos) {
        if (slashes > 0 && rest[slashes - 1] == ':') {
            parts.Scheme = AsciiLower(rest.substr(0, slashes - 1));
            parts.Port = SchemePort(parts.Scheme, allowHttps);
        }
        const size_t end = rest.find_first_of("/?", slashes + 2);
        authority = rest.substr(slashes + 2,
                                end == std::string::npos ? std::string::npos : end - slashes - 2);
        rest.erase(0, end == std::string::npos ? rest.size() : end);
    } else if (rest.front() != '/') {
        const size_t end = rest.find_first_of("/?");
        authority = rest.substr(0, end);
        rest.erase(0, end == std::string::npos ? rest.size() : end);
    }
    SplitAuthority(authority, parts);

    if (rest.empty() || rest.front() == '?') {
        rest.insert(0, "/");
        parts.AppendSlash = rest.size() == 1 && url.find('#') == std::string::npos;
    }
    // Encoding comes after splitting, and '?' is never escaped, so the query stays attached.
    parts.RequestPath = EncodeRequestTarget(rest);
    return parts;
}

std::string ServerURL(const std::string& server, const std::string& path) {
    std::string base = server;
    const std::string scheme = SchemeOf(base);
    if ((scheme != "http" && scheme != "https") || base.find("://") != scheme.size())
        base = "http://" + base;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + path;
}

// Each verb ends with a space, so the caller appends the target directly. An unknown command gives
// "GET ".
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

// The encoder runs in its MIME method on the single text "user:password".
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
    const std::string s = WithoutTerminator(line);
    // Requires "HTTP/1.d ddd": "HTTP/1.1 200 OK" passes and "HTTP/2 200" gives 0.
    if (s.size() < 12 || s.compare(0, 7, "HTTP/1.") != 0 || !IsDigit(s[7]) || s[8] != ' ' ||
        !IsDigit(s[9]) || !IsDigit(s[10]) || !IsDigit(s[11]))
        return 0;
    // After the code only a space and a reason may follow. "HTTP/1.1 2000" gives 0.
    if (s.size() > 12 && s[12] != ' ') return 0;
    // Checked after the terminator is stripped, so only CR, LF or NUL inside the line reject it.
    if (std::any_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == 0; }))
        return 0;
    const int code = (s[9] - '0') * 100 + (s[10] - '0') * 10 + (s[11] - '0');
    // Only 100 to 599 count. "HTTP/1.1 099" gives 0.
    return static_cast<int16_t>(code >= 100 && code <= 599 ? code : 0);
}

THeaderLine ParseHeaderLine(const std::string& line) {
    THeaderLine result;
    // A blank line, with or without CR, ends the header block.
    if (line.empty() || line == "\n" || line == "\r\n") {
        result.Kind = hlEnd;
        return result;
    }
    const std::string text = WithoutTerminator(line);
    const size_t colon = text.find(':');
    // A missing colon, a colon in first place, or a space or tab before the colon is malformed.
    // "Host : x" is malformed.
    if (colon == 0 || colon == std::string::npos || text.find_first_of(" \t") < colon) {
        result.Kind = hlMalformed;
        return result;
    }
    const std::string name = AsciiLower(std::string_view(text).substr(0, colon));
    result.Value = Trim(std::string_view(text).substr(colon + 1), kHeaderBlanks);
    if (name == "set-cookie") {
        result.Kind = hlSetCookie;
        // Cookie values are cut to 256 bytes.
        result.Value.resize(std::min<size_t>(result.Value.size(), 256));
    } else if (name == "location") {
        result.Kind = hlLocation;
    } else if (name == "transfer-encoding") {
        result.Kind = hlTransferEncoding;
    } else if (name == "content-length") {
        result.Kind = hlContentLength;
        const std::string& v = result.Value;
        // 18 digits always fit in 63 bits; 19 are checked against the largest.
        const bool digits = !v.empty() && std::all_of(v.begin(), v.end(), IsDigit);
        // Equal-length digit strings compare in numeric order. "9223372036854775808" fails the
        // check, and Length is not set.
        if (digits && (v.size() < 19 || (v.size() == 19 && v <= "9223372036854775807")))
            result.Length = std::stoll(v);
    }
    return result;
}

bool ParseChunkSize(const std::string& line, uint64_t& size) {
    const std::string text = WithoutTerminator(line);
    size_t i = 0;
    size = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Fifteen hex digits take 60 bits and always fit, so a 16th digit returns false. "1A"
        // gives 26.
        if (i == 15) return false;
        size = size * 16 + static_cast<uint64_t>(std::stoi(text.substr(i, 1), nullptr, 16));
    }
    // A line with no leading hex digit is refused.
    if (i == 0) return false;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    // After the digits and blanks, only the end or ';' may follow. "1a ;ext" passes and "1a x"
    // fails.
    return i == text.size() || text[i] == ';';
}
