#pragma once
// The plumbing of a test server on 127.0.0.1: a listening socket on a free port, a thread
// that serves it, and a wake-up that tells every wait on that thread to give up.
#if !defined(_WIN32)
// Servers built on this one that still call the system themselves (TLS, the wizard's).
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "tests/TestSockets.h"
#include "tests/net/SocketTestSupport.h"

class TLoopbackServer {
public:
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    uint16_t Port() const { return listener_.Port; }

protected:
    explicit TLoopbackServer(bool ipv6 = false) : listener_(16, ipv6) {}
    // A derived server calls Stop() in its own destructor, before its members go.
    ~TLoopbackServer() { Stop(); }

    // Called at the end of the derived constructor, once everything the thread reads exists.
    void Start(std::function<void()> serve) { thread_ = std::thread(std::move(serve)); }

    void Stop() {
        if (!thread_.joinable()) return;
        stop_.Signal();
        thread_.join();
    }

    // Waits for fd to become readable; false when told to stop (or after a minute, so that
    // a broken client fails its test instead of hanging the run).
    bool WaitReadable(int fd) { return testsock::WaitReadable(fd, stop_.ReadEnd(), 60000); }

    // False once told to stop.
    bool WaitForConnection() { return WaitReadable(listener_.Fd); }
    int Accept() { return listener_.AcceptPeer(); }

    static bool SendAll(int fd, const std::string& bytes) {
        for (size_t sent = 0; sent < bytes.size();) {
            const long n = testsock::Send(fd, bytes.data() + sent, bytes.size() - sent);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    void CloseListener() {
        if (listener_.Fd >= 0) testsock::Close(listener_.Fd);
        listener_.Fd = -1;
    }

private:
    TTestListener listener_;
    testsock::TWakeup stop_;
    std::thread thread_;
};
