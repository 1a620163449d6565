/*
 * The POSIX answers to testsock, each a thin use of one or two socket calls on the loopback
 * address. Every descriptor is opened close-on-exec, so programs the tests start through the shell
 * inherit none of them. Listen binds port 0 and reads the chosen port back. StartConnect leaves
 * its socket non-blocking, and TWakeup is a pipe whose read end WaitReadable can watch next to a
 * socket.
 */
#include "tests/TestSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace testsock {

int Listen(int backlog, bool ipv6, uint16_t& port) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    // The port is left 0 so bind takes a free one. getsockname then writes the bound address, port
    // included, back into the same structure. A failed socket() is caught by the fd < 0 test in
    // the same condition.
    sockaddr* address = ipv6 ? reinterpret_cast<sockaddr*>(&a6) : reinterpret_cast<sockaddr*>(&a);
    socklen_t len = ipv6 ? sizeof a6 : sizeof a;
    if (fd < 0 || ::bind(fd, address, len) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, address, &len) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    // port is written only on success and is left untouched on failure.
    port = ntohs(ipv6 ? a6.sin6_port : a.sin_port);
    return fd;
}

int Accept(int listener) {
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int StartConnect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // EINPROGRESS is the usual answer of a non-blocking connect; the caller learns the outcome
    // later.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void Close(int fd) {
    ::close(fd);
}

void CloseWithReset(int fd) {
    // Linger on with a zero timeout makes close drop unsent data and send a reset.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

long Send(int fd, const char* data, size_t size) {
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE failure instead of a SIGPIPE.
    return static_cast<long>(::send(fd, data, size, MSG_NOSIGNAL));
}

long Receive(int fd, char* buffer, size_t size, bool wait) {
    return static_cast<long>(::recv(fd, buffer, size, wait ? 0 : MSG_DONTWAIT));
}

int UnreadBytes(int fd) {
    // n stays 0 when the ioctl fails.
    int n = 0;
    ::ioctl(fd, FIONREAD, &n);
    return n;
}

int Connect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

uint16_t LocalPort(int fd) {
    sockaddr_in6 a{}; // room for either family; the port lies at the same place
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin6_port);
}

bool HasPeer(int fd) {
    sockaddr_in6 a{};
    socklen_t len = sizeof a;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
}

bool WaitReadable(int fd, int stop, int timeoutMs) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    // With stop < 0 only the first entry is polled, and fds[1].revents stays at its initial 0.
    // When stop is readable the answer is false even if fd is readable too.
    return ::poll(fds, stop >= 0 ? 2 : 1, timeoutMs) > 0 && fds[1].revents == 0 &&
           fds[0].revents != 0;
}

TWakeup::TWakeup() {
    // A constructor cannot return a failure, so a missing pipe ends the process.
    if (::pipe2(ends_, O_CLOEXEC) != 0) std::abort();
}

TWakeup::~TWakeup() {
    ::close(ends_[0]);
    ::close(ends_[1]);
}

void TWakeup::Signal() {
    const char b = 1;
    (void)!::write(ends_[1], &b, 1);
}

} // namespace testsock
