// The HTTP response reader on a buffer: the bytes are cut into lines as the socket's line
// reader cuts them (each keeps its LF; bytes after the last LF are a line only when the peer
// closes, which the reader reports as an empty line). The first line is the status line, the
// rest header lines until the end of the header; a Location is then taken as the next URL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/HttpParse.h"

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
    const std::string next = RedirectTarget(location, "example.test", port);
    try {
        const TURLParts parts = SplitURL(next, port);
        if (parts.RequestPath.empty() || parts.RequestPath.size() > 256) __builtin_trap();
    } catch (const Exception&) {
        // "Empty URL", "Invalid URL", https, a port that is not a number: refused URLs.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = Lines(bytes);
    if (lines.empty()) return 0;

    volatile int16_t code = StatusCode(lines[0]);
    (void)code;
    std::string location, cookie;
    int32_t total = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const THeaderLine parsed = ParseHeaderLine(lines[i]);
        if (parsed.Value.size() > 256) __builtin_trap();
        if (parsed.Kind == hlLocation) location = parsed.Value;
        if (parsed.Kind == hlSetCookie) cookie = parsed.Value;
        if (parsed.Kind == hlContentLength) total = parsed.Length;
        if (parsed.Kind == hlEnd) break;
    }
    // A final line without its LF is what a closing peer leaves; the parser must take it too.
    if (bytes.back() != '\n') (void)ParseHeaderLine(lines.back());
    if (total < 0) __builtin_trap();
    FollowRedirect(location, 80);
    FollowRedirect(location, 8080);
    return 0;
}
