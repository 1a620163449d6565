// The test peers with Windows Sockets; a wake-up is a connected pair of loopback sockets.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>

#include "tests/TestSockets.h"

namespace testsock {

namespace {

// Callers keep the SOCKET value as an int; this turns it back into the SOCKET type.
SOCKET Handle(int fd) {
    return static_cast<SOCKET>(fd);
}

bool Started() {
    // WSAStartup runs once, on first use, under the thread-safe initialisation of a function-local
    // static. Its result is kept, so a failed start makes every later NewSocket fail too.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Every socket here is made through this function, so Windows Sockets is started before the first
// one.
int NewSocket(int family) {
    if (!Started()) return -1;
    const SOCKET s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

} // namespace

int Listen(int backlog, bool ipv6, uint16_t& port) {
    const int fd = NewSocket(ipv6 ? AF_INET6 : AF_INET);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    sockaddr* address = ipv6 ? reinterpret_cast<sockaddr*>(&a6) : reinterpret_cast<sockaddr*>(&a);
    // Windows takes the address length as an int. getsockname fills in the port chosen for port 0,
    // as on POSIX.
    int len = ipv6 ? sizeof a6 : sizeof a;
    if (fd < 0 || ::bind(Handle(fd), address, len) != 0 || ::listen(Handle(fd), backlog) != 0 ||
        ::getsockname(Handle(fd), address, &len) != 0) {
        if (fd >= 0) ::closesocket(Handle(fd));
        return -1;
    }
    port = ntohs(ipv6 ? a6.sin6_port : a.sin_port);
    return fd;
}

int Accept(int listener) {
    const SOCKET s = ::accept(Handle(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

int StartConnect(uint16_t port) {
    const int fd = NewSocket(AF_INET);
    if (fd < 0) return -1;
    // Made non-blocking before connect, so connect answers WSAEWOULDBLOCK instead of waiting. That
    // answer counts as a start, not a failure.
    u_long nonBlocking = 1;
    ::ioctlsocket(Handle(fd), FIONBIO, &nonBlocking);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(Handle(fd), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
        ::closesocket(Handle(fd));
        return -1;
    }
    return fd;
}

void Close(int fd) {
    ::closesocket(Handle(fd));
}

void CloseWithReset(int fd) {
    linger l{1, 0};
    ::setsockopt(Handle(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    ::closesocket(Handle(fd));
}

long Send(int fd, const char* data, size_t size) {
    // Windows raises no signal for a closed peer, so no flag is needed. The size is narrowed to
    // int.
    return ::send(Handle(fd), data, static_cast<int>(size), 0);
}

long Receive(int fd, char* buffer, size_t size, bool wait) {
    // Windows recv has no no-wait flag, so a zero-timeout poll goes first and gives -1 when
    // nothing is there. A peer that has ended polls as readable, so recv then returns 0.
    if (!wait && !WaitReadable(fd, -1, 0)) return -1;
    return ::recv(Handle(fd), buffer, static_cast<int>(size), 0);
}

int UnreadBytes(int fd) {
    u_long n = 0;
    ::ioctlsocket(Handle(fd), FIONREAD, &n);
    return static_cast<int>(n);
}

int Connect(uint16_t port) {
    const int fd = NewSocket(AF_INET);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd >= 0 && ::connect(Handle(fd), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) Close(fd);
    return -1;
}

uint16_t LocalPort(int fd) {
    sockaddr_in6 a{}; // room for either family; the port lies at the same place
    int len = sizeof a;
    if (::getsockname(Handle(fd), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin6_port);
}

bool HasPeer(int fd) {
    sockaddr_in6 a{};
    int len = sizeof a;
    return ::getpeername(Handle(fd), reinterpret_cast<sockaddr*>(&a), &len) == 0;
}

bool WaitReadable(int fd, int stop, int timeoutMs) {
    // stop may be -1; the count of 1 then keeps its entry out of the poll.
    WSAPOLLFD fds[2] = {{Handle(fd), POLLRDNORM, 0}, {Handle(stop), POLLRDNORM, 0}};
    return ::WSAPoll(fds, stop >= 0 ? 2 : 1, timeoutMs) > 0 && fds[1].revents == 0 &&
           fds[0].revents != 0;
}

// A pipe cannot be polled with WSAPoll, so the wake-up is a loopback TCP pair. The blocking
// connect completes into the listener's backlog of 1, Accept takes the other end, and the listener
// is then closed. Any failed step ends the process.
TWakeup::TWakeup() {
    uint16_t port = 0;
    const int listener = Listen(1, false, port);
    ends_[1] = NewSocket(AF_INET);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (listener < 0 || ends_[1] < 0 ||
        ::connect(Handle(ends_[1]), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        std::abort();
    ends_[0] = Accept(listener);
    Close(listener);
    if (ends_[0] < 0) std::abort();
}

TWakeup::~TWakeup() {
    Close(ends_[0]);
    Close(ends_[1]);
}

void TWakeup::Signal() {
    const char b = 1;
    // One byte is enough to make ReadEnd readable for a waiting WaitReadable.
    Send(ends_[1], &b, 1);
}

} // namespace testsock
