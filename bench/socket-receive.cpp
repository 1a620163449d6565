// Receives one HTTP/1.0 response body with the socket component, as the HTTP client does:
// connect, send the request, read the header lines (taking the announced length), then
// capture the body until the server closes, into memory or into a file.
// Usage: socket-receive <port> <path> [file]; prints the body size.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/VOzararivu.h"

namespace {

int32_t ContentLength(const std::string& line) {
    const std::string name = "content-length:";
    if (line.size() < name.size()) return 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return 0;
    }
    return static_cast<int32_t>(std::strtol(line.c_str() + name.size(), nullptr, 10));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: socket-receive <port> <path> [file]\n");
        return 2;
    }
    try {
        VOzararivu s;
        s.Host = "127.0.0.1";
        s.Port = std::atoi(argv[1]);
        s.Connect();
        s.Write(std::string("GET ") + argv[2] + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        s.BytesTotal = 0;
        for (std::string line = s.ReadLn(); !line.empty() && line != "\r\n" && line != "\n";
             line = s.ReadLn()) {
            if (int32_t n = ContentLength(line)) s.BytesTotal = n;
        }
        if (argc == 4) {
            s.CaptureFile(argv[3]);
            std::printf("%lld\n", static_cast<long long>(s.BytesRecvd));
        } else {
            std::string body;
            s.CaptureString(body, -1);
            std::printf("%zu\n", body.size());
        }
        s.Disconnect();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "socket-receive: %s\n", e.what());
        return 1;
    }
}
