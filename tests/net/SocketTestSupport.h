#pragma once
// Peers and a turn hook for the socket tests: everything runs on the test's own thread.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/EventLayer.h"
#include "tests/TestSockets.h"
#include "tests/platform/LoopbackPeer.h"

// A listening socket on 127.0.0.1 (or ::1) with a port the system chose.
class TTestListener {
public:
    explicit TTestListener(int backlog = 8, bool ipv6 = false)
        : Fd(testsock::Listen(backlog, ipv6, Port)) {
        if (Fd < 0) throw std::runtime_error("listener");
    }
    ~TTestListener() {
        if (Fd >= 0) testsock::Close(Fd);
    }
    TTestListener(const TTestListener&) = delete;
    TTestListener& operator=(const TTestListener&) = delete;

    // The connection a client has already made (the handshake needs no accept).
    int AcceptPeer() const { return testsock::Accept(Fd); }

    uint16_t Port = 0;
    int Fd;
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
            // Taken at once or left waiting in the queue; anything else leaves a gap in it.
            const int c = testsock::StartConnect(Listener.Port);
            if (c < 0) throw std::runtime_error("filler connect");
            Fillers.push_back(c);
        }
    }
    ~TUnansweredPort() {
        for (int c : Fillers)
            testsock::Close(c);
    }
};

inline void SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const long n = testsock::Send(fd, bytes.data(), bytes.size());
        if (n <= 0) throw std::runtime_error("send");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// What has arrived at fd so far, without waiting.
inline std::string ReceiveAvailable(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const long n = testsock::Receive(fd, buf, sizeof buf, false);
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

inline int UnreadBytes(int fd) {
    return testsock::UnreadBytes(fd);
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
        WaitForAny(copy, timeoutMs);
    }

    std::function<void()> OnTurn;
    int Turns = 0;
    int Waits = 0;
};
