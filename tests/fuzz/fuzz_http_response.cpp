// The HTTP response reader on a buffer: the bytes are cut into lines as the socket's line
// reader cuts them (each keeps its LF; bytes after the last LF are a line only when the peer
// closes, which the reader reports as an empty line). The first line is the status line, the
// rest header lines until the end of the header; a Location is then resolved against the
// request's URL and split as the next one; the lines after the header are read as the size
// lines of a chunked body. The reply is also judged as the answer to a resumed download.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/HttpParse.h"
#include "net/PartialDownload.h"

namespace {

std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t lf = bytes.find('\n', start);
        const size_t end = lf == std::string::npos ? bytes.size() : lf + 1;
        lines.push_back(bytes.substr(start, end - start));
        start = end;
    }
    return lines;
}

void FollowRedirect(const std::string& location, int32_t port) {
    const std::string next = ResolveReference("http://example.test/a/b?c", location);
    try {
        const TURLParts parts = SplitURL(next, port);
        if (parts.RequestPath.empty() || parts.RequestPath.front() != '/') __builtin_trap();
        for (const char c : parts.RequestPath)
            if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                __builtin_trap();
        if (parts.Port < 1 || parts.Port > 65535) __builtin_trap();
    } catch (const Exception&) {
        // "Empty URL", "Invalid URL", https, a port out of range: refused URLs.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = Lines(bytes);
    if (lines.empty()) return 0;

    const int16_t code = StatusCode(lines[0]);
    if (code != 0 && (code < 100 || code > 599)) __builtin_trap();
    std::string location, cookie;
    int64_t total = 0;
    size_t i = 1;
    for (; i < lines.size(); ++i) {
        const THeaderLine parsed = ParseHeaderLine(lines[i]);
        if (parsed.Kind == hlSetCookie && parsed.Value.size() > 256) __builtin_trap();
        if (parsed.Kind == hlLocation) location = parsed.Value;
        if (parsed.Kind == hlSetCookie) cookie = parsed.Value;
        if (parsed.Kind == hlContentLength) total = parsed.Length;
        if (parsed.Kind == hlContentLength && parsed.Length < -1) __builtin_trap();
        if (parsed.Kind == hlEnd) break;
    }
    // A final line without its LF is what a closing peer leaves; the parser must take it too.
    if (bytes.back() != '\n') (void)ParseHeaderLine(lines.back());
    (void)total;
    for (++i; i < lines.size(); ++i) {
        uint64_t size = 0;
        if (ParseChunkSize(lines[i], size) && size >= (uint64_t{1} << 60)) __builtin_trap();
    }
    FollowRedirect(location, 80);
    FollowRedirect(location, 8080);
    // Only a 206 may extend kept bytes and only a 416 may call them complete; a refusal
    // always says why.
    std::string why;
    const TResumeAction action =
        ResumeDecision(1000, code, HeaderField(bytes, "Content-Range"), why);
    if (action == TResumeAction::Append && code != 206) __builtin_trap();
    if (action == TResumeAction::Complete && code != 416) __builtin_trap();
    if (action == TResumeAction::Refuse && why.empty()) __builtin_trap();
    return 0;
}
