// A download through the socket layer of each system (Windows Sockets' own notifications on
// Windows) from a plain peer on 127.0.0.1, compared byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "net/TPXHTTP.h"
#include "tests/platform/LoopbackPeer.h"

namespace {

TEST(HttpLoopback, ALargeBodyArrivesByteForByte) {
    std::string body(300000, '\0');
    uint32_t seed = 12345;
    for (char& c : body) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    TLoopbackPeer peer;
    std::string request;
    std::thread server([&] {
        const int fd = peer.Accept();
        request = peer.ReceiveUntil(fd, "\r\n\r\n");
        peer.Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: 300000\r\n\r\n" + body);
        peer.CloseSocket(fd);
    });
    int code = 0;
    std::string received;
    {
        // Gone before the join: a client that failed half-way releases the server's send.
        TPXHTTP http;
        EXPECT_NO_THROW(http.Get("http://127.0.0.1:" + std::to_string(peer.Port()) + "/p.bin"));
        code = http.ReplyCode;
        received = http.Body;
    }
    server.join();
    EXPECT_EQ(request.substr(0, request.find('\r')), "GET /p.bin HTTP/1.0");
    EXPECT_EQ(code, 200);
    ASSERT_EQ(received.size(), body.size());
    EXPECT_TRUE(received == body) << "the bytes differ";
}

} // namespace
