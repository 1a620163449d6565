#pragma once
// The plumbing of a test server on 127.0.0.1: a listening socket on a free port, a thread
// that serves it, and a pipe that tells every wait on that thread to give up.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "tests/net/SocketTestSupport.h"

class TLoopbackServer {
public:
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    uint16_t Port() const { return listener_.Port; }

protected:
    explicit TLoopbackServer(bool ipv6 = false) : listener_(16, ipv6) {
        if (::pipe2(stop_, O_CLOEXEC) != 0) std::abort();
    }
    // A derived server calls Stop() in its own destructor, before its members go.
    ~TLoopbackServer() {
        Stop();
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

    // Called at the end of the derived constructor, once everything the thread reads exists.
    void Start(std::function<void()> serve) { thread_ = std::thread(std::move(serve)); }

    void Stop() {
        if (!thread_.joinable()) return;
        const char b = 1;
        (void)!::write(stop_[1], &b, 1);
        thread_.join();
    }

    // Waits for fd to become readable; false when told to stop (or after a minute, so that
    // a broken client fails its test instead of hanging the run).
    bool WaitReadable(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        return ::poll(fds, 2, 60000) > 0 && fds[1].revents == 0 && fds[0].revents != 0;
    }

    // False once told to stop.
    bool WaitForConnection() { return WaitReadable(listener_.Fd); }
    int Accept() { return listener_.AcceptPeer(); }

    static bool SendAll(int fd, const std::string& bytes) {
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    void CloseListener() {
        if (listener_.Fd >= 0) ::close(listener_.Fd);
        listener_.Fd = -1;
    }

private:
    TTestListener listener_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};
