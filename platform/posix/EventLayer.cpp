/*
 * Runs a window-message loop with socket notifications and background host lookups on POSIX.
 * Targets get posted messages, timer ticks and socket notifications through their stored
 * procedures. Each turn polls the watched sockets plus an eventfd, turns readiness into one-shot
 * FD_ notifications queued as messages, then fires due timers and dispatches the queue. Host
 * lookups run on one detached worker that shares only TSharedState with the loop; it queues each
 * finished result and wakes the loop through the eventfd. Only the queue, the job list and
 * WorkerStarted are guarded by a lock; TLayer's maps and timers have no lock of their own.
 */
#include "platform/EventLayer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

using Clock = std::chrono::steady_clock;

// A finished lookup: the task it answers, a socket error code (0 on success) and the IPv4
// addresses in network byte order as getaddrinfo gave them.
struct TLookupResult {
    uintptr_t Task;
    int Error;
    std::vector<uint32_t> Addresses;
};

// When Lookup is set the other fields are unused, and DispatchPending routes the message to
// DeliverLookup by the lookup's task.
struct TQueuedMessage {
    HWND Target;
    unsigned Msg;
    uintptr_t WParam;
    intptr_t LParam;
    std::shared_ptr<TLookupResult> Lookup; // a finished lookup, completed on dispatch
};

// A name waiting for the worker, tagged with the task handle already returned to the caller.
struct TLookupJob {
    uintptr_t Task;
    std::string Name;
};

// What the lookup worker shares with the user-interface thread. The worker keeps it
// alive, so a lookup still running at exit touches nothing that is gone.
struct TSharedState {
    // Guards Queue, Jobs and WorkerStarted; JobsReady waits on it.
    std::mutex Lock;
    std::deque<TQueuedMessage> Queue;
    // Sits at the head of every poll set, so a write to it ends a poll wait and posted messages or
    // lookup results are seen.
    int WakeFd = -1;
    std::condition_variable JobsReady;
    std::deque<TLookupJob> Jobs;
    bool WorkerStarted = false;

    // Non-blocking, so Wake never blocks and DrainWake's loop ends at EAGAIN once the counter is
    // zero.
    TSharedState() { WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
    void Wake() const {
        uint64_t one = 1;
        if (write(WakeFd, &one, sizeof one) < 0) {
            // The counter is saturated only when a wake is pending anyway.
        }
    }
    // One read returns the whole counter and resets it to zero; the next read fails with EAGAIN
    // and ends the loop, so poll stops reporting the eventfd readable.
    void DrainWake() const {
        uint64_t n;
        while (read(WakeFd, &n, sizeof n) > 0) {
        }
    }
};

// What a watched socket is doing; it decides which poll events are asked for and which
// notification they turn into.
enum class TSockState { Idle, Connecting, Connected, Listening };

// A socket registered by WSAAsyncSelect. ReadArmed and AcceptArmed drop when a notification is
// posted and return on the next SockRecv or SockAccept, so a readable socket yields one FD_READ
// until it is read. CloseSent keeps FD_CLOSE to one per watch, and WriteWait asks for POLLOUT
// after a send hit EAGAIN.
struct TWatch {
    HWND Target = 0;
    unsigned Msg = 0;
    long Mask = 0;
    TSockState State = TSockState::Idle;
    bool ReadArmed = true;
    bool AcceptArmed = true;
    bool CloseSent = false;
    bool WriteWait = false;
};

// A repeating timer; Due is its next firing and moves on by Interval each time it fires.
struct TTimer {
    HWND Target;
    uintptr_t Id;
    uint32_t Interval;
    Clock::time_point Due;
};

// Where a lookup's result goes; the buffer stays the caller's and is written only at delivery.
struct TPendingLookup {
    HWND Target;
    unsigned Msg;
    void* Buffer;
    int BufferLength;
};

// State of the user-interface thread.
struct TLayer {
    std::shared_ptr<TSharedState> Shared = std::make_shared<TSharedState>();
    // Procedures by handle; the shared_ptr lets CallProc hold its own copy for the length of a
    // call.
    std::unordered_map<HWND, std::shared_ptr<TWindowProc>> Targets;
    // Starts at 1 because PostMessage refuses handle 0.
    HWND NextHandle = 1;
    std::vector<TTimer> Timers;
    std::unordered_map<int, TWatch> Watches;
    // Lookups not yet delivered, by task; erasing an entry is how cancellation and target
    // destruction make a result be dropped.
    std::unordered_map<uintptr_t, TPendingLookup> Lookups;
    // Starts at 1 because WSAAsyncGetHostByName returns 0 on failure.
    uintptr_t NextTask = 1;
    TEventBridge* Bridge = nullptr;
};

TLayer& Layer() {
    static TLayer layer;
    return layer;
}

// Per thread, as WSAGetLastError reads it back.
thread_local int lastSocketError = 0;

// Queues without a wake; WaitAndProcessMessages checks the queue before it waits, so a message
// queued here outside a wait is still seen.
void PostLocal(HWND target, unsigned msg, uintptr_t wParam, intptr_t lParam) {
    auto& shared = *Layer().Shared;
    std::lock_guard lock(shared.Lock);
    shared.Queue.push_back({target, msg, wParam, lParam, nullptr});
}

// SO_ERROR reads and clears the socket's pending error; when getsockopt itself fails, its errno is
// returned instead.
int PendingSocketError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
    return err;
}

void Notify(const TWatch& w, uint16_t code, int err) {
    // Posts only codes the watch's mask asked for; code and error are packed by MakeLong into
    // lParam, the error cut to 16 bits.
    if (w.Mask & code) PostLocal(w.Target, w.Msg, 0, MakeLong(code, static_cast<uint16_t>(err)));
}

// The poll events that can produce a notification (or end a wait for sending).
short WantedEvents(const TWatch& w) {
    short ev = 0;
    switch (w.State) {
    case TSockState::Idle:
        break; // an unconnected socket reports a hang-up: nothing to watch
    case TSockState::Connecting:
        ev = POLLOUT;
        break;
    case TSockState::Listening:
        // After an FD_ACCEPT nothing is watched until SockAccept rearms, so a waiting connection
        // does not keep poll returning.
        if ((w.Mask & FD_ACCEPT) && w.AcceptArmed) ev = POLLIN;
        break;
    case TSockState::Connected:
        if (!w.CloseSent) {
            if ((w.Mask & FD_READ) && w.ReadArmed) ev |= POLLIN;
            // Asked for even without FD_READ, so the peer's end is still seen for FD_CLOSE.
            ev |= POLLRDHUP;
        }
        // Asked for even after FD_CLOSE, so a pending send wait can still end.
        if (w.WriteWait) ev |= POLLOUT;
        break;
    }
    return ev;
}

// Sockets whose watch wants nothing are left out, because poll reports hang-ups and errors even
// for an empty event set.
void CollectPollSet(std::vector<pollfd>& fds) {
    auto& layer = Layer();
    fds.clear();
    fds.push_back({layer.Shared->WakeFd, POLLIN, 0});
    for (auto& [fd, w] : layer.Watches) {
        if (short ev = WantedEvents(w)) fds.push_back({fd, ev, 0});
    }
}

// A connect that went on in the background has ended, with or without a connection.
void ConnectEnded(TWatch& w, int fd) {
    // SO_ERROR is 0 after a successful background connect; on failure the socket goes back to Idle
    // and FD_CONNECT carries the mapped error, e.g. ECONNREFUSED becomes WSAECONNREFUSED.
    const int err = PendingSocketError(fd);
    w.State = err == 0 ? TSockState::Connected : TSockState::Idle;
    Notify(w, FD_CONNECT, err == 0 ? 0 : WSAErrorFromErrno(err));
}

// What a one-byte peek found on a socket that poll called readable.
enum class TPeek { Data, Ended, Nothing };

// Peeking leaves the byte for SockRecv. A result of 0 is the peer's orderly end; EAGAIN or EINTR
// means the readiness did not hold.
TPeek PeekOneByte(int fd, int& error) {
    char c;
    const ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return TPeek::Data;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return TPeek::Nothing;
    if (n < 0) error = errno; // the failed peek has taken the socket's pending error
    return TPeek::Ended;
}

// Data, the peer's end or room to send on a connected socket. The end is told once, after
// the data notification when both come together.
void ConnectedReady(TWatch& w, const pollfd& p) {
    // Room to send only ends the send wait; nothing is posted for it.
    if (p.revents & POLLOUT) w.WriteWait = false;
    // Hang-up and error flags count as the end even while data is unread; an FD_READ found in this
    // same call is posted before the FD_CLOSE.
    bool ended = (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    int peekError = 0;
    if ((p.revents & POLLIN) && w.ReadArmed) {
        // Disarmed before the peek, so only one FD_READ goes out until SockRecv rearms.
        w.ReadArmed = false;
        switch (PeekOneByte(p.fd, peekError)) {
        case TPeek::Data:
            Notify(w, FD_READ, 0);
            break;
        case TPeek::Ended:
            ended = true;
            break;
        case TPeek::Nothing:
            // No byte after all: stay armed for the next poll.
            w.ReadArmed = true;
            break;
        }
    }
    // Without an end there is nothing more to do, and an end already told is never told again.
    if (!ended || w.CloseSent) return;
    w.CloseSent = true;
    // The peek's errno comes first, because after a failed peek SO_ERROR would read 0.
    const int err = peekError != 0 ? peekError : PendingSocketError(p.fd);
    Notify(w, FD_CLOSE, err == 0 ? 0 : WSAErrorFromErrno(err));
}

// Turns what poll found into notifications, as the stack would have posted them.
void ConvertReadiness(const std::vector<pollfd>& fds) {
    auto& layer = Layer();
    for (const pollfd& p : fds) {
        if (p.revents == 0) continue;
        if (p.fd == layer.Shared->WakeFd) {
            // Emptying the eventfd keeps the next poll from returning at once.
            layer.Shared->DrainWake();
            continue;
        }
        auto it = layer.Watches.find(p.fd);
        if (it == layer.Watches.end()) continue;
        TWatch& w = it->second;
        switch (w.State) {
        case TSockState::Idle:
            break;
        case TSockState::Connecting:
            ConnectEnded(w, p.fd);
            break;
        case TSockState::Listening:
            if (p.revents & POLLIN) {
                w.AcceptArmed = false; // one notification per accept
                Notify(w, FD_ACCEPT, 0);
            }
            break;
        case TSockState::Connected:
            ConnectedReady(w, p);
            break;
        }
    }
}

// Waits at most timeoutMs (-1 without limit, 0 just checks); an error or a timeout converts
// nothing. The thread-local vector is reused so a turn does not allocate.
void PollSockets(int timeoutMs) {
    static thread_local std::vector<pollfd> fds;
    CollectPollSet(fds);
    int n = poll(fds.data(), fds.size(), timeoutMs);
    if (n > 0) ConvertReadiness(fds);
}

// A message for an unknown or destroyed handle is dropped.
void CallProc(HWND target, unsigned msg, uintptr_t wParam, intptr_t lParam) {
    auto& targets = Layer().Targets;
    auto it = targets.find(target);
    if (it == targets.end()) return;
    auto proc = it->second; // survives the target's destruction inside its own procedure
    (*proc)(msg, wParam, lParam);
}

// Collects due timers first and calls them afterwards, because a handler may set or kill timers
// and so change the vector. A late timer fires once per turn: with a 100 ms interval seen 350 ms
// late, it fires once and is next due 100 ms from now.
void FireDueTimers() {
    auto& timers = Layer().Timers;
    if (timers.empty()) return;
    auto now = Clock::now();
    std::vector<std::pair<HWND, uintptr_t>> due;
    for (auto& t : timers) {
        if (t.Due <= now) {
            due.emplace_back(t.Target, t.Id);
            t.Due = now + std::chrono::milliseconds(t.Interval);
        }
    }
    for (auto& [target, id] : due) {
        // A handler before this one may have killed the timer.
        bool alive =
            std::any_of(timers.begin(), timers.end(), [target = target, id = id](const TTimer& t) {
                return t.Target == target && t.Id == id;
            });
        if (alive) CallProc(target, WM_TIMER, id, 0);
    }
}

// Returns -1 with no timers, which poll takes as no limit, and 0 when one is already due. Rounding
// up means 0.2 ms left waits 1 ms instead of polling with 0 over and over.
int MsUntilNextTimer() {
    auto& timers = Layer().Timers;
    if (timers.empty()) return -1;
    auto next =
        std::min_element(timers.begin(), timers.end(), [](const TTimer& a, const TTimer& b) {
            return a.Due < b.Due;
        })->Due;
    auto left = next - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    constexpr int64_t longestWait = 1 << 30; // within poll's int, and days long
    return static_cast<int>(std::min<int64_t>(ms, longestWait));
}

// Runs when the worker's result is dispatched. The pending entry is erased before the callback, so
// while the handler runs the task is finished and cancelling it fails with WSAEINVAL.
void DeliverLookup(const TQueuedMessage& m) {
    auto& lookups = Layer().Lookups;
    auto it = lookups.find(m.Lookup->Task);
    if (it == lookups.end()) return; // canceled
    TPendingLookup req = it->second;
    lookups.erase(it);
    const auto& addrs = m.Lookup->Addresses;
    int err = m.Lookup->Error;
    // The buffer takes the address count and as many addresses as fit after it.
    constexpr size_t countBytes = offsetof(THostEntBuffer, Addresses);
    constexpr size_t addressBytes = sizeof(uint32_t);
    const size_t length = static_cast<size_t>(std::max(req.BufferLength, 0));
    // If the address field starts at offset 4, a 12-byte buffer has room for (12 - 4) / 4 = 2
    // addresses, and an 7-byte buffer for none.
    const size_t room =
        length < countBytes + addressBytes ? 0 : (length - countBytes) / addressBytes;
    // A successful lookup that cannot store even one address reports WSAENOBUFS; a failed lookup
    // keeps its own error and leaves the buffer unwritten.
    if (err == 0 && room == 0) err = WSAENOBUFS;
    if (err == 0) {
        // Addresses beyond the room are dropped, and the count written is the number stored.
        const auto count = static_cast<uint32_t>(std::min(room, addrs.size()));
        std::memcpy(req.Buffer, &count, sizeof count);
        std::memcpy(static_cast<char*>(req.Buffer) + countBytes, addrs.data(),
                    count * addressBytes);
    }
    // wParam is the task handle the caller was given; the error part of lParam is 0 on success.
    CallProc(req.Target, req.Msg, m.Lookup->Task, MakeLong(0, static_cast<uint16_t>(err)));
}

// Takes one message at a time and unlocks before calling, so a handler can post without deadlock;
// messages posted during dispatch are handled in this same call.
void DispatchPending() {
    auto& shared = *Layer().Shared;
    for (;;) {
        TQueuedMessage m;
        {
            std::lock_guard lock(shared.Lock);
            if (shared.Queue.empty()) return;
            m = std::move(shared.Queue.front());
            shared.Queue.pop_front();
        }
        if (m.Lookup)
            DeliverLookup(m);
        else
            CallProc(m.Target, m.Msg, m.WParam, m.LParam);
    }
}

bool QueueEmpty() {
    auto& shared = *Layer().Shared;
    std::lock_guard lock(shared.Lock);
    return shared.Queue.empty();
}

// Within a turn, due timers fire before the queue is dispatched.
void RestOfTurn() {
    FireDueTimers();
    DispatchPending();
}

// --- Host lookup worker ------------------------------------------------------------

int LookupErrorFromGai(int rc) {
    switch (rc) {
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_FAIL:
        return WSANO_RECOVERY;
    default:
        return WSANO_DATA;
    }
}

// Runs forever on a detached thread, one lookup at a time in request order. It never looks at
// cancellation; a canceled result is dropped only at delivery.
void LookupWorker(std::shared_ptr<TSharedState> shared) {
    for (;;) {
        TLookupJob job;
        {
            std::unique_lock lock(shared->Lock);
            // Waits with the lock released until a job is queued.
            shared->JobsReady.wait(lock, [&] { return !shared->Jobs.empty(); });
            job = std::move(shared->Jobs.front());
            shared->Jobs.pop_front();
        }
        auto result = std::make_shared<TLookupResult>();
        result->Task = job.Task;
        addrinfo hints{};
        // IPv4 only, since results go into 32-bit address slots.
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        int rc = getaddrinfo(job.Name.c_str(), nullptr, &hints, &list);
        if (rc != 0) {
            result->Error = LookupErrorFromGai(rc);
        } else {
            for (addrinfo* a = list; a; a = a->ai_next) {
                if (a->ai_family == AF_INET)
                    result->Addresses.push_back(
                        reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
            }
            freeaddrinfo(list);
            // A name that resolves to no IPv4 address counts as WSANO_DATA.
            result->Error = result->Addresses.empty() ? WSANO_DATA : 0;
        }
        {
            std::lock_guard lock(shared->Lock);
            // Target and message are 0; the Lookup pointer alone routes this entry.
            shared->Queue.push_back({0, 0, 0, 0, std::move(result)});
        }
        // The wake ends the loop's poll, so the result is delivered without waiting for a timer or
        // socket.
        shared->Wake();
    }
}

} // namespace

// --- Message targets, posting, the loop --------------------------------------------

TMessageTarget::TMessageTarget(TWindowProc proc) {
    auto& layer = Layer();
    // Handles are never reused; the counter only grows.
    handle_ = layer.NextHandle++;
    layer.Targets.emplace(handle_, std::make_shared<TWindowProc>(std::move(proc)));
}

// Removes the procedure, its timers and its pending lookups. Its socket watches stay but with an
// empty mask, so Notify posts nothing for them; messages already queued for this handle are
// dropped later by CallProc.
TMessageTarget::~TMessageTarget() {
    auto& layer = Layer();
    layer.Targets.erase(handle_);
    std::erase_if(layer.Timers, [&](const TTimer& t) { return t.Target == handle_; });
    std::erase_if(layer.Lookups, [&](const auto& kv) { return kv.second.Target == handle_; });
    for (auto& [fd, w] : layer.Watches) {
        if (w.Target == handle_) w.Mask = 0;
    }
}

// Touches only the shared queue, under its lock, and the eventfd wake ends a wait that is in
// progress.
bool PostMessage(HWND target, unsigned msg, uintptr_t wParam, intptr_t lParam) {
    if (target == 0) return false;
    auto& shared = *Layer().Shared;
    {
        std::lock_guard lock(shared.Lock);
        shared.Queue.push_back({target, msg, wParam, lParam, nullptr});
    }
    shared.Wake();
    return true;
}

// One turn without waiting: the bridge's own events first, then a zero-timeout poll, timers and
// the queue.
void ProcessMessages() {
    auto& layer = Layer();
    if (layer.Bridge) layer.Bridge->ProcessPendingEvents();
    PollSockets(0);
    RestOfTurn();
}

// Waits only when nothing is queued, and no longer than until the next timer. With a bridge set,
// the bridge waits on the same poll set, and the turn that follows polls the sockets again with a
// zero timeout to read their readiness.
void WaitAndProcessMessages() {
    auto& layer = Layer();
    if (!QueueEmpty()) {
        ProcessMessages();
        return;
    }
    int timeout = MsUntilNextTimer();
    if (layer.Bridge) {
        static thread_local std::vector<pollfd> fds;
        CollectPollSet(fds);
        layer.Bridge->Wait(fds, timeout);
        ProcessMessages();
    } else {
        PollSockets(timeout);
        RestOfTurn();
    }
}

// Fails for an unknown target. A zero interval becomes 1 ms, and setting an id that exists
// replaces it, counting again from now.
bool SetTimer(HWND target, uintptr_t id, uint32_t intervalMs) {
    auto& layer = Layer();
    if (!layer.Targets.contains(target)) return false;
    intervalMs = std::max<uint32_t>(intervalMs, 1);
    KillTimer(target, id);
    layer.Timers.push_back(
        {target, id, intervalMs, Clock::now() + std::chrono::milliseconds(intervalMs)});
    return true;
}

// True only when a timer with that target and id existed.
bool KillTimer(HWND target, uintptr_t id) {
    return std::erase_if(Layer().Timers,
                         [&](const TTimer& t) { return t.Target == target && t.Id == id; }) > 0;
}

// Stored as a raw pointer; null turns the bridge off.
void SetEventBridge(TEventBridge* bridge) {
    Layer().Bridge = bridge;
}

// --- Sockets -------------------------------------------------------------------------

int WSAStartup(uint16_t versionRequested, WSADATA& data) {
    data.wVersion = versionRequested;
    constexpr uint16_t highestVersion = 0x0202;   // 2.2
    constexpr uint16_t largestUdpPayload = 65507; // 65,535 less the IPv4 and UDP headers
    data.wHighVersion = highestVersion;
    data.szDescription = "POSIX sockets";
    data.szSystemStatus = "Running";
    rlimit rl{};
    rlim_t files = getrlimit(RLIMIT_NOFILE, &rl) == 0 ? rl.rlim_cur : 1024;
    data.iMaxSockets = static_cast<uint16_t>(std::min<rlim_t>(files, UINT16_MAX));
    data.iMaxUdpDg = largestUdpPayload;
    return 0;
}

// Nothing is torn down; the layer and any lookup worker live on.
int WSACleanup() {
    return 0;
}

int WSAGetLastError() {
    return lastSocketError;
}
void WSASetLastError(int error) {
    lastSocketError = error;
}

namespace {

// errno values and the socket error numbers they stand for.
struct TErrnoCode {
    int Errno;
    int Code;
};
// Searched in order; several errno values share one code, e.g. EPERM and EACCES both give
// WSAEACCES.
constexpr TErrnoCode ErrnoCodes[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET}, // sending after the peer reset the connection
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {ENOTEMPTY, WSAENOTEMPTY},
    {EUSERS, WSAEUSERS},
    {EDQUOT, WSAEDQUOT},
    {ESTALE, WSAESTALE},
    {EREMOTE, WSAEREMOTE},
};

} // namespace

// 0 stays 0; an errno absent from the table becomes WSASYSCALLFAILURE.
int WSAErrorFromErrno(int e) {
    if (e == 0) return 0;
    for (const TErrnoCode& row : ErrnoCodes)
        if (row.Errno == e) return row.Code;
    return WSASYSCALLFAILURE;
}

namespace {

// Records the mapped error for WSAGetLastError and returns SOCKET_ERROR, so a caller can return
// its result directly.
int Fail(int e) {
    lastSocketError = WSAErrorFromErrno(e);
    return SOCKET_ERROR;
}

// Null for a socket without a watch; the pointer holds until that entry is erased.
TWatch* FindWatch(int s) {
    auto& watches = Layer().Watches;
    auto it = watches.find(s);
    return it == watches.end() ? nullptr : &it->second;
}

// Reads a newly watched socket's state from the system: Listening if SO_ACCEPTCONN is set,
// Connected if it has a peer, else Idle. A connect still in progress has no peer yet and counts as
// Idle.
TSockState StateOf(int s) {
    int listening = 0;
    socklen_t len = sizeof listening;
    if (getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening)
        return TSockState::Listening;
    sockaddr_storage peer{};
    socklen_t plen = sizeof peer;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &plen) == 0)
        return TSockState::Connected;
    return TSockState::Idle;
}

} // namespace

// Non-blocking and close-on-exec from creation; SockCreate6 differs only in the IPv6 family.
int SockCreate(int type, int protocol) {
    int s = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (s < 0) return Fail(errno);
    return s;
}

int SockCreate6(int type, int protocol) {
    int s = socket(AF_INET6, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (s < 0) return Fail(errno);
    return s;
}

// A connect that completes at once posts FD_CONNECT immediately; one in progress returns
// SOCKET_ERROR with WSAEWOULDBLOCK, and poll reports its end later.
int SockConnect(int s, const void* addr, unsigned addrLen) {
    int rc;
    do {
        rc = connect(s, static_cast<const sockaddr*>(addr), addrLen);
    } while (rc < 0 && errno == EINTR);
    TWatch* w = FindWatch(s);
    if (rc == 0) {
        if (w) {
            w->State = TSockState::Connected;
            Notify(*w, FD_CONNECT, 0);
        }
        return 0;
    }
    int e = errno;
    if (e == EINPROGRESS) {
        if (w) w->State = TSockState::Connecting;
        // EINPROGRESS is reported as EAGAIN, which maps to WSAEWOULDBLOCK.
        return Fail(EAGAIN);
    }
    // An outcome of the connection itself arrives as a notification, as for a connect
    // that went on in the background.
    if (w && (e == ECONNREFUSED || e == ETIMEDOUT || e == ENETUNREACH || e == EHOSTUNREACH)) {
        Notify(*w, FD_CONNECT, static_cast<uint16_t>(WSAErrorFromErrno(e)));
        // The caller sees WSAEWOULDBLOCK and learns the failure from FD_CONNECT; an unwatched
        // socket gets the real error instead.
        return Fail(EAGAIN);
    }
    return Fail(e);
}

// Any receive, even a failed one, rearms FD_READ, so the next readable poll posts again. A
// negative length reads zero bytes.
int SockRecv(int s, void* buffer, int length, int flags) {
    ssize_t n;
    do {
        n = recv(s, buffer, static_cast<size_t>(std::max(length, 0)), flags | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (TWatch* w = FindWatch(s)) w->ReadArmed = true;
    if (n < 0) return Fail(errno);
    return static_cast<int>(n);
}

// MSG_NOSIGNAL turns a send to a closed peer into EPIPE instead of a signal; EAGAIN sets WriteWait
// so POLLOUT is watched.
int SockSend(int s, const void* buffer, int length, int flags) {
    ssize_t n;
    do {
        n = send(s, buffer, static_cast<size_t>(std::max(length, 0)),
                 flags | MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN) {
            if (TWatch* w = FindWatch(s)) w->WriteWait = true;
        }
        return Fail(errno);
    }
    return static_cast<int>(n);
}

// Any accept attempt rearms FD_ACCEPT. The accepted socket is non-blocking; with addrLen null no
// address is returned, otherwise *addrLen is updated only on success.
int SockAccept(int s, void* addr, unsigned* addrLen) {
    socklen_t len = addrLen ? *addrLen : 0;
    int c;
    do {
        c = accept4(s, static_cast<sockaddr*>(addr), addrLen ? &len : nullptr,
                    SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (c < 0 && errno == EINTR);
    if (TWatch* w = FindWatch(s)) w->AcceptArmed = true;
    if (c < 0) return Fail(errno);
    if (addrLen) *addrLen = len;
    return c;
}

int SockBind(int s, const void* addr, unsigned addrLen) {
    if (bind(s, static_cast<const sockaddr*>(addr), addrLen) < 0) return Fail(errno);
    return 0;
}

// A watched socket starts taking accept notifications only after listen succeeds.
int SockListen(int s, int backlog) {
    if (listen(s, backlog) < 0) return Fail(errno);
    if (TWatch* w = FindWatch(s)) w->State = TSockState::Listening;
    return 0;
}

int SockSetOption(int s, int level, int name, const void* value, unsigned length) {
    if (setsockopt(s, level, name, value, length) < 0) return Fail(errno);
    return 0;
}

int SockClose(int s) {
    // The watch goes before the close, so a descriptor number reused later does not inherit it.
    Layer().Watches.erase(s);
    if (close(s) < 0) return Fail(errno);
    return 0;
}

// A zero mask removes the watch. Otherwise SO_TYPE checks that the descriptor is a socket, and the
// watch is registered or replaced with its state read from the system and every one-shot flag
// reset.
int WSAAsyncSelect(int s, HWND target, unsigned msg, long mask) {
    auto& watches = Layer().Watches;
    if (mask == 0) {
        watches.erase(s);
        return 0;
    }
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &len) < 0) return Fail(errno);
    TWatch& w = watches[s];
    w.Target = target;
    w.Msg = msg;
    w.Mask = mask;
    w.State = StateOf(s);
    w.ReadArmed = w.AcceptArmed = true;
    w.CloseSent = w.WriteWait = false;
    return 0;
}

// Returns a nonzero task at once; the result reaches target as msg after the worker finishes, and
// the buffer must stay valid until then or until cancellation. The worker thread starts with the
// first lookup.
uintptr_t WSAAsyncGetHostByName(HWND target, unsigned msg, const std::string& name, void* buffer,
                                int bufferLength) {
    auto& layer = Layer();
    if (!layer.Targets.contains(target) || buffer == nullptr) {
        lastSocketError = WSAEINVAL;
        return 0;
    }
    uintptr_t task = layer.NextTask++;
    layer.Lookups[task] = {target, msg, buffer, bufferLength};
    auto shared = layer.Shared;
    {
        std::lock_guard lock(shared->Lock);
        shared->Jobs.push_back({task, name});
        if (!shared->WorkerStarted) {
            shared->WorkerStarted = true;
            std::thread(LookupWorker, shared).detach();
        }
    }
    shared->JobsReady.notify_one();
    return task;
}

// Fails with WSAEINVAL for an unknown or already delivered task; the worker still resolves the
// name, but its result is dropped at delivery.
int WSACancelAsyncRequest(uintptr_t taskHandle) {
    if (Layer().Lookups.erase(taskHandle) == 0) {
        lastSocketError = WSAEINVAL;
        return SOCKET_ERROR;
    }
    return 0;
}
