#pragma once
// The Win32 side of the message layer: real message-only windows, their timers, Windows
// Sockets with WSAAsyncSelect and a lookup thread. Kept apart from platform/EventLayer.h,
// whose Windows names (HWND, PostMessage, WSADATA, FD_READ...) <windows.h> takes for its own.
// A target id is the window handle's 32 significant bits.
#include <cstdint>
#include <functional>
#include <string>

namespace win32 {

using TProc = std::function<intptr_t(unsigned msg, uintptr_t wParam, intptr_t lParam)>;

uint32_t CreateTarget(TProc proc);
void DestroyTarget(uint32_t target);
bool Post(uint32_t target, unsigned msg, uintptr_t wParam, intptr_t lParam);
// Dispatches every message in the thread's queue; with wait, first waits for one to come.
void Pump(bool wait);
bool StartTimer(uint32_t target, uintptr_t id, uint32_t intervalMs);
bool StopTimer(uint32_t target, uintptr_t id);

struct TStartup {
    uint16_t Version, HighVersion, MaxSockets, MaxUdpDg;
    std::string Description, Status;
};
int SocketStartup(uint16_t version, TStartup& info);
int SocketCleanup();
int LastSocketError();
void SetLastSocketError(int error);

// Non-blocking, not inherited; -1 with the socket error set on failure.
int Socket(int family, int type, int protocol);
int Connect(int s, const void* addr, unsigned addrLen);
int Recv(int s, void* buffer, int length, int flags);
int Send(int s, const void* buffer, int length, int flags);
int Accept(int s, void* addr, unsigned* addrLen);
int Bind(int s, const void* addr, unsigned addrLen);
int Listen(int s, int backlog);
int SetOption(int s, int level, int name, const void* value, unsigned length);
int Close(int s);
int AsyncSelect(int s, uint32_t target, unsigned msg, long mask);

// getaddrinfo (IPv4) on a thread of its own; the result reaches target as msg, the addresses
// written to buffer as a count followed by the addresses, as the layer's header describes.
uintptr_t AsyncLookup(uint32_t target, unsigned msg, const std::string& name, void* buffer,
                      int bufferLength);
int CancelLookup(uintptr_t task);

// InetPtonA and inet_addr.
int ParseNumericAddress(int family, const char* text, void* address);
uint32_t ParseDottedAddress(const char* text);

} // namespace win32
