#pragma once
// The far ends of the network tests: plain blocking TCP sockets on the loopback address,
// made with the system's own calls so that they share nothing with the layer under test.
// Each system answers in its own file; kept free of system headers, which clash with the
// platform layer's names. A socket is an int here, as the layer's handles are.
#include <cstddef>
#include <cstdint>

namespace testsock {

// A listening socket on 127.0.0.1 (or ::1) on a port the system chose; -1 on failure.
int Listen(int backlog, bool ipv6, uint16_t& port);
// The next connection (waits for one); -1 on failure.
int Accept(int listener);
// A connect to 127.0.0.1:port started without waiting for its answer; -1 on failure.
int StartConnect(uint16_t port);
void Close(int fd);
// Closes with a reset instead of an orderly end.
void CloseWithReset(int fd);

// One send: the count sent, or <= 0 (never a signal for a closed peer).
long Send(int fd, const char* data, size_t size);
// One receive, waiting for data unless `wait` is false; <= 0 at the end or with nothing there.
long Receive(int fd, char* buffer, size_t size, bool wait = true);
// Bytes received and not yet read.
int UnreadBytes(int fd);

// A blocking connect to 127.0.0.1:port; -1 on failure.
int Connect(uint16_t port);
// The port a socket is bound to; 0 when it has none.
uint16_t LocalPort(int fd);
// Whether a socket is connected to a peer.
bool HasPeer(int fd);

// Whether fd has something to read (or has ended) within timeoutMs; with stop >= 0, false as
// soon as stop has something to read.
bool WaitReadable(int fd, int stop, int timeoutMs);

// A wake-up for a thread waiting in WaitReadable: ReadEnd() becomes readable on Signal().
class TWakeup {
public:
    TWakeup();
    ~TWakeup();
    TWakeup(const TWakeup&) = delete;
    TWakeup& operator=(const TWakeup&) = delete;

    int ReadEnd() const { return ends_[0]; }
    void Signal();

private:
    int ends_[2] = {-1, -1};
};

} // namespace testsock
