#pragma once
// Socket addresses for the socket layer's callers (platform/EventLayer.h): IPv4 and IPv6
// addresses, byte order and the option names SockSetOption takes. Elsewhere the system's own
// headers; on Windows the layouts Windows Sockets uses, declared here because its headers
// cannot sit beside the layer's Windows names.
#include <cstdint>

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#else
inline constexpr int AF_INET = 2;
inline constexpr int AF_INET6 = 23;
inline constexpr int IPPROTO_TCP = 6;
inline constexpr int SOL_SOCKET = 0xFFFF;
inline constexpr int SO_LINGER = 0x0080;
inline constexpr int MSG_PEEK = 0x2;
inline constexpr uint32_t INADDR_LOOPBACK = 0x7F000001;
inline constexpr uint32_t INADDR_NONE = 0xFFFFFFFF;

using in_addr_t = uint32_t;

struct in_addr {
    uint32_t s_addr; // network byte order
};
struct sockaddr_in {
    int16_t sin_family;
    uint16_t sin_port; // network byte order
    in_addr sin_addr;
    char sin_zero[8];
};
struct in6_addr {
    uint8_t s6_addr[16];
};
struct sockaddr_in6 {
    int16_t sin6_family;
    uint16_t sin6_port; // network byte order
    uint32_t sin6_flowinfo;
    in6_addr sin6_addr;
    uint32_t sin6_scope_id;
};
struct linger {
    uint16_t l_onoff;
    uint16_t l_linger;
};

inline uint16_t htons(uint16_t v) {
    return static_cast<uint16_t>(v << 8 | v >> 8);
}
inline uint16_t ntohs(uint16_t v) {
    return htons(v);
}
inline uint32_t htonl(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}
inline uint32_t ntohl(uint32_t v) {
    return htonl(v);
}

// A numeric address (AF_INET or AF_INET6) to its bytes: 1, or 0 when text is none.
int inet_pton(int family, const char* text, void* address);
// A dotted IPv4 address in network byte order; INADDR_NONE when text is none.
in_addr_t inet_addr(const char* text);
#endif
