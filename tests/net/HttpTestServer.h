#pragma once
// A scripted HTTP peer on 127.0.0.1 for the client's tests: it answers one connection per
// script entry, in order, on a thread of its own, and records each request's bytes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TScriptedReply {
    std::string Bytes;     // sent after the request has been read
    bool HoldOpen = false; // keep the connection until the client closes it
};

class THttpTestServer {
public:
    explicit THttpTestServer(std::vector<TScriptedReply> script) : script_(std::move(script)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listen_, 16) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
            ::pipe2(stop_, O_CLOEXEC) != 0)
            std::abort();
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~THttpTestServer() {
        Finish();
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    THttpTestServer(const THttpTestServer&) = delete;
    THttpTestServer& operator=(const THttpTestServer&) = delete;

    uint16_t Port() const { return port_; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Stops waiting for further connections; afterwards Requests() is complete.
    void Finish() {
        if (!thread_.joinable()) return;
        const char b = 1;
        (void)!::write(stop_[1], &b, 1);
        thread_.join();
    }
    std::vector<std::string> Requests() {
        Finish();
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Waits for fd to become readable; false when told to stop (or after a minute, so that
    // a broken client fails its test instead of hanging the run).
    bool WaitReadable(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        return ::poll(fds, 2, 60000) > 0 && fds[1].revents == 0 && fds[0].revents != 0;
    }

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
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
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
        ::close(listen_);
    }

    void ServeScript() {
        for (const TScriptedReply& reply : script_) {
            if (!WaitReadable(listen_)) return;
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            {
                std::string request = ReadRequest(fd);
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(request));
            }
            for (size_t sent = 0; sent < reply.Bytes.size();) {
                const ssize_t n =
                    ::send(fd, reply.Bytes.data() + sent, reply.Bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            if (reply.HoldOpen) {
                char b;
                while (WaitReadable(fd) && ::recv(fd, &b, 1, 0) > 0) {
                }
            }
            ::close(fd);
        }
    }

    std::vector<TScriptedReply> script_;
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
inline uint16_t ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}
