// The message layer on Windows is the system's own: each target a message-only window, its
// timers window timers, socket notifications WSAAsyncSelect's, the host lookup a thread of its
// own posting its result.
#include "platform/EventLayer.h"

#include <cerrno>

#include "platform/SocketAddress.h"
#include "platform/win32/WinMessaging.h"

namespace {

// Set by SetEventBridge. While it is null, a turn only pumps the thread's Windows message queue.
TEventBridge* bridge = nullptr;

void Turn(bool wait) {
    // The bridge's pending events are handled first. Only Pump can block, so with wait set the
    // bridge is not served again until a Windows message arrives.
    if (bridge != nullptr) bridge->ProcessPendingEvents();
    win32::Pump(wait);
}

} // namespace

TMessageTarget::TMessageTarget(TWindowProc proc) : handle_(win32::CreateTarget(std::move(proc))) {}

TMessageTarget::~TMessageTarget() {
    win32::DestroyTarget(handle_);
}

// A message for a target that is gone is dropped by the system, as the header promises.
bool PostMessage(HWND target, unsigned msg, uintptr_t wParam, intptr_t lParam) {
    // Only a zero target is rejected. The result of win32::Post is not checked, so true means only
    // that the message was handed on.
    if (target == 0) return false;
    win32::Post(target, msg, wParam, lParam);
    return true;
}

void ProcessMessages() {
    Turn(false);
}

void WaitAndProcessMessages() {
    Turn(true);
}

bool SetTimer(HWND target, uintptr_t id, uint32_t intervalMs) {
    // A zero target fails without calling into the system. Otherwise the result of
    // win32::StartTimer is returned.
    return target != 0 && win32::StartTimer(target, id, intervalMs);
}

bool KillTimer(HWND target, uintptr_t id) {
    return target != 0 && win32::StopTimer(target, id);
}

// A toolkit on Windows shares the thread's message queue: its events are dispatched with ours,
// so the bridge is only asked to process what it keeps elsewhere.
void SetEventBridge(TEventBridge* newBridge) {
    // Replaces any earlier bridge. Passing nullptr turns the bridge off.
    bridge = newBridge;
}

// On a nonzero result the error is returned and data is left unchanged. On success each WSADATA
// field is copied from the matching win32::TStartup field.
int WSAStartup(uint16_t versionRequested, WSADATA& data) {
    win32::TStartup info{};
    const int rc = win32::SocketStartup(versionRequested, info);
    if (rc != 0) return rc;
    data.wVersion = info.Version;
    data.wHighVersion = info.HighVersion;
    data.szDescription = info.Description;
    data.szSystemStatus = info.Status;
    data.iMaxSockets = info.MaxSockets;
    data.iMaxUdpDg = info.MaxUdpDg;
    return 0;
}

int WSACleanup() {
    return win32::SocketCleanup();
}

int WSAGetLastError() {
    return win32::LastSocketError();
}

void WSASetLastError(int error) {
    win32::SetLastSocketError(error);
}

// Maps a POSIX errno onto the closest Winsock code. Several errno values share one code: EACCES
// and EPERM give WSAEACCES, EMFILE and ENFILE give WSAEMFILE, ECONNRESET and EPIPE give
// WSAECONNRESET, and ENOBUFS and ENOMEM give WSAENOBUFS. Zero stays zero, and any unlisted value
// gives WSASYSCALLFAILURE.
int WSAErrorFromErrno(int e) {
    switch (e) {
    case 0:
        return 0;
    case EINTR:
        return WSAEINTR;
    case EBADF:
        return WSAEBADF;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EAGAIN:
    case EWOULDBLOCK:
        return WSAEWOULDBLOCK;
    case EINPROGRESS:
        return WSAEINPROGRESS;
    case EALREADY:
        return WSAEALREADY;
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EDESTADDRREQ:
        return WSAEDESTADDRREQ;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EPROTOTYPE:
        return WSAEPROTOTYPE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case ELOOP:
        return WSAELOOP;
    case ENAMETOOLONG:
        return WSAENAMETOOLONG;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    case ENOTEMPTY:
        return WSAENOTEMPTY;
    default:
        return WSASYSCALLFAILURE;
    }
}

// Always an IPv4 socket; SockCreate6 below makes the IPv6 one. Both pass type and protocol through
// unchanged.
int SockCreate(int type, int protocol) {
    return win32::Socket(AF_INET, type, protocol);
}

int SockCreate6(int type, int protocol) {
    return win32::Socket(AF_INET6, type, protocol);
}

// The Sock* calls below forward their arguments unchanged to the win32 layer and return its
// result.
int SockConnect(int s, const void* addr, unsigned addrLen) {
    return win32::Connect(s, addr, addrLen);
}

int SockRecv(int s, void* buffer, int length, int flags) {
    return win32::Recv(s, buffer, length, flags);
}

int SockSend(int s, const void* buffer, int length, int flags) {
    return win32::Send(s, buffer, length, flags);
}

int SockAccept(int s, void* addr, unsigned* addrLen) {
    return win32::Accept(s, addr, addrLen);
}

int SockBind(int s, const void* addr, unsigned addrLen) {
    return win32::Bind(s, addr, addrLen);
}

int SockListen(int s, int backlog) {
    return win32::Listen(s, backlog);
}

int SockSetOption(int s, int level, int name, const void* value, unsigned length) {
    return win32::SetOption(s, level, name, value, length);
}

int SockClose(int s) {
    return win32::Close(s);
}

// The events in mask are delivered as msg posted to target.
int WSAAsyncSelect(int s, HWND target, unsigned msg, long mask) {
    return win32::AsyncSelect(s, target, msg, mask);
}

// The result is written into buffer and announced by posting msg to target. The returned handle is
// what WSACancelAsyncRequest takes.
uintptr_t WSAAsyncGetHostByName(HWND target, unsigned msg, const std::string& name, void* buffer,
                                int bufferLength) {
    return win32::AsyncLookup(target, msg, name, buffer, bufferLength);
}

int WSACancelAsyncRequest(uintptr_t taskHandle) {
    return win32::CancelLookup(taskHandle);
}

// Both parsers forward to the win32 layer: inet_pton takes the family and writes into address, and
// inet_addr returns the address as a value.
int inet_pton(int family, const char* text, void* address) {
    return win32::ParseNumericAddress(family, text, address);
}

in_addr_t inet_addr(const char* text) {
    return win32::ParseDottedAddress(text);
}
