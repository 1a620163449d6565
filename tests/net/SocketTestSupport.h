#pragma once
// Peers and a turn hook for the socket tests: everything runs on the test's own thread.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/EventLayer.h"

// A listening socket on 127.0.0.1 (or ::1) with a port the system chose.
class TTestListener {
public:
    explicit TTestListener(int backlog = 8, bool ipv6 = false) {
        Fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in6 a6{};
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_loopback;
        sockaddr* address =
            ipv6 ? reinterpret_cast<sockaddr*>(&a6) : reinterpret_cast<sockaddr*>(&a);
        socklen_t len = ipv6 ? sizeof a6 : sizeof a;
        if (Fd < 0 || bind(Fd, address, len) < 0 || listen(Fd, backlog) < 0)
            throw std::runtime_error("listener");
        getsockname(Fd, address, &len);
        Port = ntohs(ipv6 ? a6.sin6_port : a.sin_port);
    }
    ~TTestListener() {
        if (Fd >= 0) close(Fd);
    }
    TTestListener(const TTestListener&) = delete;
    TTestListener& operator=(const TTestListener&) = delete;

    // The connection a client has already made (the handshake needs no accept).
    int AcceptPeer() const { return accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC); }

    int Fd;
    uint16_t Port;
};

// A port on 127.0.0.1 where nobody listens.
inline uint16_t UnusedPort() {
    TTestListener l;
    return l.Port; // closed again on return
}

// A listener whose queue is full, so that a further connect is never answered.
struct TUnansweredPort {
    TTestListener Listener{0};
    std::vector<int> Fillers;
    TUnansweredPort() {
        for (int i = 0; i < 3; ++i) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (c < 0) throw std::runtime_error("filler socket");
            Fillers.push_back(c);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(Listener.Port);
            // Taken at once or left waiting in the queue; anything else leaves a gap in it.
            if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
                throw std::runtime_error("filler connect");
        }
    }
    ~TUnansweredPort() {
        for (int c : Fillers)
            close(c);
    }
};

inline void SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// What has arrived at fd so far, without waiting.
inline std::string ReceiveAvailable(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

inline int UnreadBytes(int fd) {
    int n = 0;
    ioctl(fd, FIONREAD, &n);
    return n;
}

// Stands in for a GUI: runs a hook in every turn of the loop, and before every wait, so a
// test can feed its peer exactly when the component has taken what came before.
class TTurnHook : public TEventBridge {
public:
    TTurnHook() { SetEventBridge(this); }
    ~TTurnHook() override { SetEventBridge(nullptr); }
    TTurnHook(const TTurnHook&) = delete;
    TTurnHook& operator=(const TTurnHook&) = delete;

    void ProcessPendingEvents() override {
        ++Turns;
        if (OnTurn) OnTurn();
    }
    void Wait(const std::vector<pollfd>& fds, int timeoutMs) override {
        ++Waits;
        if (OnTurn) OnTurn();
        std::vector<pollfd> copy = fds;
        poll(copy.data(), copy.size(), timeoutMs);
    }

    std::function<void()> OnTurn;
    int Turns = 0;
    int Waits = 0;
};
