#pragma once
// The message layer under the socket components: message targets with their procedures
// (the hidden windows), posted messages, window timers, socket notifications and the
// asynchronous host lookup. Everything but PostMessage belongs to the one user-interface
// thread. A GUI toolkit joins in through TEventBridge; without one the layer waits in poll().
#if defined(_WIN32)
// A toolkit's wait list. On Windows a toolkit shares the thread's message queue and waits in
// it, so the layer never hands one over; the type keeps the bridge's interface the same.
struct pollfd {
    int fd;
    short events;
    short revents;
};
// The socket type SockCreate takes, which <sys/socket.h> gives elsewhere.
inline constexpr int SOCK_STREAM = 1;
#else
#include <poll.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/SystemTraits.h"

// A message target's handle; 0 names none.
using HWND = uint32_t;

inline constexpr unsigned WM_TIMER = 0x0113;
inline constexpr unsigned WM_USER = 0x0400;

// Socket notification codes: the low word of a socket message's lParam; the high word
// carries the Windows Sockets error number (0: no error).
inline constexpr uint16_t FD_READ = 0x01;
inline constexpr uint16_t FD_WRITE = 0x02;
inline constexpr uint16_t FD_OOB = 0x04;
inline constexpr uint16_t FD_ACCEPT = 0x08;
inline constexpr uint16_t FD_CONNECT = 0x10;
inline constexpr uint16_t FD_CLOSE = 0x20;

inline constexpr int INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

// Windows Sockets error numbers: what the socket calls report and the status texts name.
inline constexpr int WSABASEERR = 10000; // every error number lies above it
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEPFNOSUPPORT = 10046;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETOOMANYREFS = 10059;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAELOOP = 10062;
inline constexpr int WSAENAMETOOLONG = 10063;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAENOTEMPTY = 10066;
inline constexpr int WSAEPROCLIM = 10067;
inline constexpr int WSAEUSERS = 10068;
inline constexpr int WSAEDQUOT = 10069;
inline constexpr int WSAESTALE = 10070;
inline constexpr int WSAEREMOTE = 10071;
inline constexpr int WSASYSNOTREADY = 10091;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSASYSCALLFAILURE = 10107; // a system call failed in a way without a number
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

inline uint16_t LoWord(intptr_t v) {
    return static_cast<uint16_t>(v);
}
inline uint16_t HiWord(intptr_t v) {
    return static_cast<uint16_t>(v >> 16);
}
inline intptr_t MakeLong(uint16_t lo, uint16_t hi) {
    return static_cast<intptr_t>(static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16));
}

using TWindowProc = std::function<intptr_t(unsigned msg, uintptr_t wParam, intptr_t lParam)>;

// A hidden window: owns a handle and routes the messages sent to it to its procedure.
// Destroying it kills its timers and drops the messages still queued for it.
class TMessageTarget {
public:
    explicit TMessageTarget(TWindowProc proc);
    ~TMessageTarget();
    TMessageTarget(const TMessageTarget&) = delete;
    TMessageTarget& operator=(const TMessageTarget&) = delete;

    HWND Handle() const { return handle_; }

private:
    HWND handle_;
};

// Queues a message for a target; safe from any thread. False for the null handle. A
// message whose target is gone by the time it is dispatched is dropped.
bool PostMessage(HWND target, unsigned msg, uintptr_t wParam, intptr_t lParam);

// One turn of the loop: processes the GUI's pending events, turns ready sockets into
// notifications, fires due timers and dispatches every pending message. Never waits.
void ProcessMessages();

// As ProcessMessages, but first waits (without spinning) until a message, a socket event,
// a timer or a GUI event is due. Use it where a loop would otherwise only poll again.
void WaitAndProcessMessages();

// Window timers: WM_TIMER with wParam = id every intervalMs until killed.
bool SetTimer(HWND target, uintptr_t id, uint32_t intervalMs);
bool KillTimer(HWND target, uintptr_t id);

// Lets a GUI toolkit's events be processed in each turn and the layer's wait happen in
// the toolkit's own wait.
class TEventBridge {
public:
    virtual ~TEventBridge() = default;
    // Processes the toolkit's pending events without waiting.
    virtual void ProcessPendingEvents() = 0;
    // Waits until the toolkit has an event, one of fds is ready (POLLIN/POLLOUT) or
    // timeoutMs has passed (-1: no limit). Need not report which.
    virtual void Wait(const std::vector<pollfd>& fds, int timeoutMs) = 0;
};

// Installs the bridge (nullptr: the layer runs alone). The bridge must outlive its use.
void SetEventBridge(TEventBridge* bridge);

// --- Sockets -------------------------------------------------------------------------
// Non-blocking IPv4 (and, for address literals, IPv6) stream sockets. Every call that fails sets
// the Windows Sockets error number that WSAGetLastError returns; the calls that would block fail
// with WSAEWOULDBLOCK.

// Start-up facts, as the Windows Sockets start-up record reports them.
struct WSADATA {
    uint16_t wVersion = 0;
    uint16_t wHighVersion = 0;
    std::string szDescription;
    std::string szSystemStatus;
    uint16_t iMaxSockets = 0;
    uint16_t iMaxUdpDg = 0;
};
int WSAStartup(uint16_t versionRequested, WSADATA& data);
int WSACleanup();

int WSAGetLastError();
void WSASetLastError(int error);
// The Windows Sockets number for an errno value.
int WSAErrorFromErrno(int errnoValue);

int SockCreate(int type, int protocol);  // AF_INET; close-on-exec, non-blocking
int SockCreate6(int type, int protocol); // the same for AF_INET6
int SockConnect(int s, const void* addr, unsigned addrLen);
int SockRecv(int s, void* buffer, int length, int flags);
int SockSend(int s, const void* buffer, int length, int flags);
int SockAccept(int s, void* addr, unsigned* addrLen);
int SockBind(int s, const void* addr, unsigned addrLen);
int SockListen(int s, int backlog);
int SockSetOption(int s, int level, int name, const void* value, unsigned length);
int SockClose(int s);

// Asks for message msg to target on the events of mask (FD_*); mask 0 stops notifying.
// FD_READ is posted once and re-enabled by the next SockRecv, FD_ACCEPT once per
// SockAccept, FD_CONNECT once per connect, FD_CLOSE once when the peer ends or resets the
// connection (here even while received data is still unread: kCloseToldBeforeDataIsRead;
// Windows tells it once the data has been read).
int WSAAsyncSelect(int s, HWND target, unsigned msg, long mask);

// Looks up an IPv4 address of name on the worker thread. On completion, buffer receives
// a THostEntBuffer and msg is posted to target with wParam = the returned task handle and
// the error number in the high word of lParam. Returns 0 when the lookup cannot start.
struct THostEntBuffer {
    uint32_t AddressCount; // addresses that follow, in network byte order
    uint32_t Addresses[1];
};
uintptr_t WSAAsyncGetHostByName(HWND target, unsigned msg, const std::string& name, void* buffer,
                                int bufferLength);
// Drops a lookup's completion; the lookup itself runs to its end on the worker thread.
int WSACancelAsyncRequest(uintptr_t taskHandle);
