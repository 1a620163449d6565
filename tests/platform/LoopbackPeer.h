#pragma once
// The far end for the message layer's sockets in tests: a plain blocking TCP peer on
// 127.0.0.1, made with the system's own calls so that it shares nothing with the layer under
// test. Kept free of system headers, which clash with the layer's Windows names.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct pollfd; // the message layer's (platform/EventLayer.h)

class TLoopbackPeer {
public:
    // Listens on an unused port of 127.0.0.1.
    TLoopbackPeer();
    ~TLoopbackPeer();
    TLoopbackPeer(const TLoopbackPeer&) = delete;
    TLoopbackPeer& operator=(const TLoopbackPeer&) = delete;

    // The listening address, as SockConnect takes it.
    const void* Address() const { return address_.data(); }
    unsigned AddressLength() const { return static_cast<unsigned>(address_.size()); }
    // Its port: the two bytes after the family, in network byte order.
    uint16_t Port() const {
        return static_cast<uint16_t>(static_cast<uint8_t>(address_[2]) << 8 |
                                     static_cast<uint8_t>(address_[3]));
    }

    // The next connection; waits for one.
    int Accept();
    void Send(int fd, std::string_view bytes);
    // What arrives on fd until `until` has arrived or the connection ends.
    std::string ReceiveUntil(int fd, std::string_view until);
    void CloseSocket(int fd);
    // Stops listening: a connect to Address() is refused from now on.
    void StopListening();

    // 127.0.0.1 in network byte order, as a lookup reports it.
    static uint32_t LoopbackAddress();

private:
    intptr_t listener_;
    std::vector<char> address_;
};

// What a toolkit's wait does in a test bridge: until one of fds is ready or timeoutMs passes.
// Toolkits on Windows wait in the message queue, so there it is never asked.
void WaitForAny(std::vector<pollfd>& fds, int timeoutMs);
