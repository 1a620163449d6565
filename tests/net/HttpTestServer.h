#pragma once
// A scripted HTTP peer on 127.0.0.1 for the client's tests: it answers one connection per
// script entry, in order, on a thread of its own, and records each request's bytes.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "tests/net/LoopbackServer.h"

struct TScriptedReply {
    std::string Bytes;     // sent after the request has been read
    bool HoldOpen = false; // keep the connection until the client closes it
    bool Reset = false;    // end with a reset instead of an orderly close
};

class THttpTestServer : public TLoopbackServer {
public:
    explicit THttpTestServer(std::vector<TScriptedReply> script, bool ipv6 = false)
        : TLoopbackServer(ipv6), script_(std::move(script)), ipv6_(ipv6) {
        Start([this] { Serve(); });
    }
    ~THttpTestServer() { Stop(); }

    std::string Url(const std::string& path) const {
        return std::string(ipv6_ ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(Port()) +
               path;
    }

    // Stops waiting for further connections; afterwards Requests() is complete.
    void Finish() { Stop(); }
    std::vector<std::string> Requests() {
        Finish();
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    static size_t AnnouncedLength(const std::string& head) {
        std::string lower = head;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t at = lower.find("\r\ncontent-length: ");
        return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 18, nullptr, 10);
    }

    std::string ReadRequest(int fd) {
        std::string request;
        char buf[65536];
        size_t need = std::string::npos;
        while (request.size() < need && WaitReadable(fd)) {
            const long n = testsock::Receive(fd, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
            const size_t end = request.find("\r\n\r\n");
            if (need == std::string::npos && end != std::string::npos)
                need = end + 4 + AnnouncedLength(request.substr(0, end + 2));
        }
        return request;
    }

    // Once the script is done the port is closed, so a connection too many is refused
    // instead of waiting forever for an answer.
    void Serve() {
        ServeScript();
        CloseListener();
    }

    void ServeScript() {
        for (const TScriptedReply& reply : script_) {
            if (!WaitForConnection()) return;
            const int fd = Accept();
            if (fd < 0) return;
            {
                std::string request = ReadRequest(fd);
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(request));
            }
            SendAll(fd, reply.Bytes);
            if (reply.HoldOpen) {
                char b;
                while (WaitReadable(fd) && testsock::Receive(fd, &b, 1) > 0) {
                }
            }
            if (reply.Reset)
                testsock::CloseWithReset(fd);
            else
                testsock::Close(fd);
        }
    }

    std::vector<TScriptedReply> script_;
    bool ipv6_ = false;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

// A port on 127.0.0.1 where nothing listens.
inline uint16_t ClosedPort() {
    return UnusedPort();
}
