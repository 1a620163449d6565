/*
 * Gives the layer message targets as hidden message-only windows whose procedure calls a stored
 * function, along with their timers, non-blocking sockets notified through WSAAsyncSelect, and
 * host lookups on worker threads. CreateTarget passes a heap-allocated shared_ptr holder as the
 * window's creation parameter. TargetProc stores that holder at WM_NCCREATE, forwards timer and
 * WM_USER-range messages to it, and deletes it at WM_NCDESTROY. A lookup thread files its result
 * in the locked Results map and posts kLookupDone; DeliverLookup then pairs the result with
 * Pending on the window's thread. Pending, NextTask and the socket notification map take no lock.
 */
#include "platform/win32/WinMessaging.h"

// Windows Sockets before <windows.h>, which would bring in the older socket header.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace win32 {

namespace {

// A finished lookup travels as this message to its target; the result waits in Results.
constexpr UINT kLookupDone = 0xBFFF;

// Error holds a socket error code, or 0 on success. Addresses hold IPv4 addresses as
// sin_addr.s_addr, in network byte order.
struct TLookupResult {
    int Error = 0;
    std::vector<uint32_t> Addresses;
};

// Where and how one lookup is delivered. Buffer belongs to the caller and is written only at
// delivery.
struct TPendingLookup {
    uint32_t Target;
    unsigned Msg;
    void* Buffer;
    int BufferLength;
};

struct TLookups {
    std::mutex Lock; // guards Results: the lookup threads fill it
    std::map<uintptr_t, TLookupResult> Results;
    std::map<uintptr_t, TPendingLookup> Pending; // the user-interface thread's alone
    // Numbering starts at 1 because AsyncLookup returns 0 to signal failure.
    uintptr_t NextTask = 1;
};

TLookups& Lookups() {
    static TLookups lookups;
    return lookups;
}

HWND HwndOf(uint32_t target) {
    // Window handles carry 32 significant bits, sign-extended.
    return reinterpret_cast<HWND>(static_cast<intptr_t>(static_cast<int32_t>(target)));
}

// Where each socket's notifications go, so that closing it can take back the ones still queued.
std::map<SOCKET, std::pair<HWND, UINT>>& Notified() {
    static std::map<SOCKET, std::pair<HWND, UINT>> notified;
    return notified;
}

// Posted notifications outlive the socket, and a new socket soon gets the same handle: what a
// closed socket left in the queue would be read as the new one's. Other sockets' stay.
void DropQueuedNotifications(SOCKET s, HWND hwnd, UINT msg) {
    // Every message of this kind for the window is taken out. Those belonging to other sockets are
    // reposted in the order they were removed, behind whatever is already queued.
    std::vector<MSG> others;
    for (MSG m; PeekMessageW(&m, hwnd, msg, msg, PM_REMOVE | PM_NOYIELD);)
        if (m.wParam != s) others.push_back(m);
    for (const MSG& m : others)
        PostMessageW(m.hwnd, m.message, m.wParam, m.lParam);
}

// Keeps only the low 32 bits; HwndOf restores the rest by sign extension.
uint32_t TargetOf(HWND hwnd) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd));
}

using TProcHolder = std::shared_ptr<TProc>;

void DeliverLookup(uintptr_t task) {
    auto& lookups = Lookups();
    TLookupResult result;
    {
        // Only Results is shared with the lookup threads, so the lock covers only taking the
        // result out.
        std::lock_guard lock(lookups.Lock);
        auto it = lookups.Results.find(task);
        if (it == lookups.Results.end()) return;
        result = std::move(it->second);
        lookups.Results.erase(it);
    }
    auto pending = lookups.Pending.find(task);
    // The result has already been removed above, so a cancelled lookup leaves nothing behind in
    // Results.
    if (pending == lookups.Pending.end()) return; // cancelled
    const TPendingLookup req = pending->second;
    lookups.Pending.erase(pending);
    int error = result.Error;
    // The buffer holds a 4-byte count followed by 4-byte addresses. A 20-byte buffer holds
    // (20-4)/4 = 4 addresses, while one under 8 bytes cannot hold even one address and fails with
    // WSAENOBUFS.
    const size_t room = req.BufferLength < 8 ? 0 : (static_cast<size_t>(req.BufferLength) - 4) / 4;
    if (error == 0 && room == 0) error = WSAENOBUFS;
    if (error == 0) {
        // Addresses beyond the room are dropped, and the count written reflects only those copied.
        const auto count = static_cast<uint32_t>(std::min(room, result.Addresses.size()));
        std::memcpy(req.Buffer, &count, 4);
        std::memcpy(static_cast<char*>(req.Buffer) + 4, result.Addresses.data(), count * 4);
    }
    auto* holder =
        reinterpret_cast<TProcHolder*>(GetWindowLongPtrW(HwndOf(req.Target), GWLP_USERDATA));
    // No holder means the window is gone or is being torn down, so the reply is dropped.
    if (holder == nullptr) return;
    const TProcHolder proc = *holder; // lives on if the procedure destroys its own target
    (*proc)(req.Msg, task, static_cast<intptr_t>(static_cast<uint32_t>(error) << 16));
}

LRESULT CALLBACK TargetProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        // Stores the holder before any later message can look for it. The message then falls
        // through to DefWindowProcW, which lets creation continue.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (msg == WM_NCDESTROY) {
        // The window owns the holder. After it is deleted, the zeroed slot makes any later lookup
        // see no procedure.
        delete reinterpret_cast<TProcHolder*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    } else if (msg == kLookupDone) {
        DeliverLookup(wParam);
        return 0;
    } else if (msg == WM_TIMER || msg >= WM_USER) {
        auto* holder = reinterpret_cast<TProcHolder*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (holder == nullptr) return 0;
        const TProcHolder proc = *holder;
        return (*proc)(msg, wParam, lParam);
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Registers the class on the first call only, since the static initializer runs once. The
// registration result is not checked.
const wchar_t* TargetClass() {
    static const wchar_t* name = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = TargetProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TwkMessageTarget";
        RegisterClassExW(&wc);
        return wc.lpszClassName;
    }();
    return name;
}

// Starts Windows Sockets once per process for the calls that need it. Nothing here ever calls
// cleanup for it.
void EnsureSockets() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

// The window that stands for "no target" where the system asks for one.
HWND LayerWindow() {
    // Created on first use and never destroyed. Its procedure answers every message with 0.
    static const uint32_t layer = CreateTarget([](unsigned, uintptr_t, intptr_t) { return 0; });
    return HwndOf(layer);
}

} // namespace

// The window belongs to the calling thread, so its messages are dispatched only by Pump on that
// thread. Returns 0, and frees the holder, if the window cannot be made.
uint32_t CreateTarget(TProc proc) {
    auto* holder = new TProcHolder(std::make_shared<TProc>(std::move(proc)));
    const HWND hwnd = CreateWindowExW(0, TargetClass(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleW(nullptr), holder);
    if (hwnd == nullptr) {
        delete holder;
        return 0;
    }
    return TargetOf(hwnd);
}

void DestroyTarget(uint32_t target) {
    if (target == 0) return;
    // Dropping the target's pending lookups first means no buffer is written and no reply is made
    // for a lookup still running.
    std::erase_if(Lookups().Pending, [&](const auto& kv) { return kv.second.Target == target; });
    DestroyWindow(HwndOf(target));
}

bool Post(uint32_t target, unsigned msg, uintptr_t wParam, intptr_t lParam) {
    return PostMessageW(HwndOf(target), msg, wParam, lParam) != 0;
}

void Pump(bool wait) {
    MSG m;
    // The check without removal lets the wait block only when the queue is truly empty.
    // MWMO_INPUTAVAILABLE also wakes for input that was already seen but left in the queue.
    if (wait && !PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE))
        MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

bool StartTimer(uint32_t target, uintptr_t id, uint32_t intervalMs) {
    // An interval of 0 is raised to 1 ms. The timer's id reaches the procedure as wParam of
    // WM_TIMER.
    return SetTimer(HwndOf(target), id, std::max<uint32_t>(intervalMs, 1), nullptr) != 0;
}

bool StopTimer(uint32_t target, uintptr_t id) {
    return KillTimer(HwndOf(target), id) != 0;
}

// Returns the startup error code itself, and fills info only on success. The counts are narrowed
// to 16 bits.
int SocketStartup(uint16_t version, TStartup& info) {
    WSADATA data{};
    const int rc = WSAStartup(version, &data);
    if (rc != 0) return rc;
    info.Version = data.wVersion;
    info.HighVersion = data.wHighVersion;
    info.MaxSockets = data.iMaxSockets;
    info.MaxUdpDg = data.iMaxUdpDg;
    info.Description = data.szDescription;
    info.Status = data.szSystemStatus;
    return 0;
}

int SocketCleanup() {
    return WSACleanup();
}

int LastSocketError() {
    return WSAGetLastError();
}

void SetLastSocketError(int error) {
    WSASetLastError(error);
}

// Starts Windows Sockets if needed and makes each new socket non-blocking. It also stops child
// processes from inheriting the socket. The SOCKET value is narrowed to int.
int Socket(int family, int type, int protocol) {
    EnsureSockets();
    const SOCKET s = socket(family, type, protocol);
    if (s == INVALID_SOCKET) return -1;
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<int>(s);
}

int Connect(int s, const void* addr, unsigned addrLen) {
    return connect(static_cast<SOCKET>(s), static_cast<const sockaddr*>(addr),
                   static_cast<int>(addrLen));
}

int Recv(int s, void* buffer, int length, int flags) {
    // A negative length is clamped to 0 rather than passed on.
    return recv(static_cast<SOCKET>(s), static_cast<char*>(buffer), std::max(length, 0), flags);
}

int Send(int s, const void* buffer, int length, int flags) {
    return send(static_cast<SOCKET>(s), static_cast<const char*>(buffer), std::max(length, 0),
                flags);
}

int Accept(int s, void* addr, unsigned* addrLen) {
    // len carries the address size in and the size actually written out. Without addrLen, no
    // address is returned.
    int len = addrLen ? static_cast<int>(*addrLen) : 0;
    const SOCKET c =
        accept(static_cast<SOCKET>(s), static_cast<sockaddr*>(addr), addrLen ? &len : nullptr);
    if (c == INVALID_SOCKET) return -1;
    // An accepted socket inherits the listener's notifications; it starts with none.
    const int saved = WSAGetLastError();
    WSAAsyncSelect(c, LayerWindow(), 0, 0);
    SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
    WSASetLastError(saved);
    if (addrLen) *addrLen = static_cast<unsigned>(len);
    return static_cast<int>(c);
}

int Bind(int s, const void* addr, unsigned addrLen) {
    return bind(static_cast<SOCKET>(s), static_cast<const sockaddr*>(addr),
                static_cast<int>(addrLen));
}

int Listen(int s, int backlog) {
    return listen(static_cast<SOCKET>(s), backlog);
}

int SetOption(int s, int level, int name, const void* value, unsigned length) {
    return setsockopt(static_cast<SOCKET>(s), level, name, static_cast<const char*>(value),
                      static_cast<int>(length));
}

int Close(int s) {
    const SOCKET socket = static_cast<SOCKET>(s);
    const auto notified = Notified().find(socket);
    if (notified == Notified().end()) return closesocket(socket);
    const auto [hwnd, msg] = notified->second;
    Notified().erase(notified);
    // Notifications are stopped before the close, and the error from closesocket is kept across
    // the queue purge so that it is the one the caller sees.
    WSAAsyncSelect(socket, hwnd, 0, 0);
    const int closed = closesocket(socket);
    const int error = WSAGetLastError();
    DropQueuedNotifications(socket, hwnd, msg);
    WSASetLastError(error);
    return closed;
}

int AsyncSelect(int s, uint32_t target, unsigned msg, long mask) {
    // A request to stop notifications with no target goes to the layer window, because
    // WSAAsyncSelect always needs a window.
    const HWND hwnd = mask == 0 && target == 0 ? LayerWindow() : HwndOf(target);
    const int result = WSAAsyncSelect(static_cast<SOCKET>(s), hwnd, msg, mask);
    // The map changes only on success: a nonzero mask records where notifications go, and a zero
    // mask forgets the socket.
    if (result == 0 && mask != 0)
        Notified()[static_cast<SOCKET>(s)] = {hwnd, msg};
    else if (result == 0)
        Notified().erase(static_cast<SOCKET>(s));
    return result;
}

uintptr_t AsyncLookup(uint32_t target, unsigned msg, const std::string& name, void* buffer,
                      int bufferLength) {
    // Fails with WSAEINVAL, returning 0, when the target is not a live window or there is no
    // buffer.
    if (target == 0 || !IsWindow(HwndOf(target)) || buffer == nullptr) {
        WSASetLastError(WSAEINVAL);
        return 0;
    }
    EnsureSockets();
    auto& lookups = Lookups();
    const uintptr_t task = lookups.NextTask++;
    lookups.Pending[task] = {target, msg, buffer, bufferLength};
    // The thread owns its copy of name, and it writes only to Results, under the lock.
    std::thread([task, target, name] {
        TLookupResult result;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        // An empty name would be this computer here; it names no host.
        const int rc =
            name.empty() ? WSAHOST_NOT_FOUND : getaddrinfo(name.c_str(), nullptr, &hints, &list);
        if (rc != 0) {
            // Errors other than these three are reported as WSANO_DATA.
            result.Error = rc == WSAHOST_NOT_FOUND || rc == WSATRY_AGAIN || rc == WSANO_RECOVERY
                               ? rc
                               : WSANO_DATA;
        } else {
            // Only IPv4 entries are kept, even though the hints already ask for AF_INET.
            for (addrinfo* a = list; a != nullptr; a = a->ai_next)
                if (a->ai_family == AF_INET)
                    result.Addresses.push_back(
                        reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
            freeaddrinfo(list);
            result.Error = result.Addresses.empty() ? WSANO_DATA : 0;
        }
        auto& shared = Lookups();
        {
            std::lock_guard lock(shared.Lock);
            shared.Results[task] = std::move(result);
        }
        // If the target window is gone by now, the post fails and the result stays in Results.
        PostMessageW(HwndOf(target), kLookupDone, task, 0);
    }).detach();
    return task;
}

int ParseNumericAddress(int family, const char* text, void* address) {
    EnsureSockets();
    // Returns 1 on success and 0 for text that is not an address in that family.
    return inet_pton(family, text, address);
}

uint32_t ParseDottedAddress(const char* text) {
    return inet_addr(text);
}

// Only removes the pending entry, so DeliverLookup later discards the result. The thread runs to
// the end either way. Fails with WSAEINVAL once the lookup has been delivered or if the task was
// never known.
int CancelLookup(uintptr_t task) {
    if (Lookups().Pending.erase(task) == 0) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    return 0;
}

} // namespace win32
