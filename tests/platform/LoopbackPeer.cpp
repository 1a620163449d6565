#include "tests/platform/LoopbackPeer.h"

#include "platform/EventLayer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

TLoopbackPeer::TLoopbackPeer() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = static_cast<int>(listener_);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 4) != 0)
        throw std::runtime_error("the loopback peer cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    address_.assign(reinterpret_cast<const char*>(&addr),
                    reinterpret_cast<const char*>(&addr) + len);
}

TLoopbackPeer::~TLoopbackPeer() {
    ::close(static_cast<int>(listener_));
}

int TLoopbackPeer::Accept() {
    return ::accept4(static_cast<int>(listener_), nullptr, nullptr, SOCK_CLOEXEC);
}

// MSG_NOSIGNAL makes a send to a closed connection return an error instead of raising SIGPIPE,
// which would end the test program.
void TLoopbackPeer::Send(int fd, std::string_view bytes) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::string TLoopbackPeer::ReceiveUntil(int fd, std::string_view until) {
    std::string got;
    char buffer[4096];
    while (got.find(until) == std::string::npos) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means the far end closed and a negative count an error; either ends the loop with
        // what has arrived, which may lack until.
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

void TLoopbackPeer::CloseSocket(int fd) {
    ::close(fd);
}

void TLoopbackPeer::StopListening() {
    ::close(static_cast<int>(listener_));
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

uint32_t TLoopbackPeer::LoopbackAddress() {
    return htonl(INADDR_LOOPBACK);
}

void WaitForAny(std::vector<pollfd>& fds, int timeoutMs) {
    ::poll(fds.data(), fds.size(), timeoutMs);
}
