// The test peer with Windows Sockets.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "tests/platform/LoopbackPeer.h"

namespace {

// listener_ is an intptr_t so that a SOCKET, which is pointer-sized, fits in it without the header
// seeing Windows types; this casts it back.
SOCKET Listener(intptr_t value) {
    return static_cast<SOCKET>(value);
}

SOCKET NewListener() {
    // The static initializer runs WSAStartup once, on the first listener made; if it failed, this
    // and every later call gives INVALID_SOCKET.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
}

} // namespace

TLoopbackPeer::TLoopbackPeer() : listener_(static_cast<intptr_t>(NewListener())) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0 in addr the system picks a free port, which getsockname then reads back, setting
    // len to the size of the address it wrote.
    bind(Listener(listener_), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(Listener(listener_), 4);
    int len = sizeof addr;
    getsockname(Listener(listener_), reinterpret_cast<sockaddr*>(&addr), &len);
    address_.assign(reinterpret_cast<const char*>(&addr),
                    reinterpret_cast<const char*>(&addr) + len);
}

TLoopbackPeer::~TLoopbackPeer() {
    closesocket(Listener(listener_));
}

int TLoopbackPeer::Accept() {
    // The SOCKET is narrowed to int to fit the shared interface; Send, ReceiveUntil and
    // CloseSocket widen it again.
    return static_cast<int>(accept(Listener(listener_), nullptr, nullptr));
}

void TLoopbackPeer::Send(int fd, std::string_view bytes) {
    send(static_cast<SOCKET>(fd), bytes.data(), static_cast<int>(bytes.size()), 0);
}

std::string TLoopbackPeer::ReceiveUntil(int fd, std::string_view until) {
    std::string got;
    char buffer[4096];
    while (got.find(until) == std::string::npos) {
        const auto n = recv(static_cast<SOCKET>(fd), buffer, sizeof buffer, 0);
        // recv gives 0 when the far end closed and SOCKET_ERROR, a negative value, on failure;
        // both end the loop.
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

void TLoopbackPeer::CloseSocket(int fd) {
    closesocket(static_cast<SOCKET>(fd));
}

void TLoopbackPeer::StopListening() {
    closesocket(Listener(listener_));
    // The fresh socket is never bound, so connects to the old address are refused while the
    // destructor still has a socket to close.
    listener_ = static_cast<intptr_t>(NewListener());
}

uint32_t TLoopbackPeer::LoopbackAddress() {
    return htonl(INADDR_LOOPBACK);
}
