#include "net/VOzararivu.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "net/PXConst.h"
#include "platform/MemoryAdvice.h"
#include "platform/ScopeExit.h"
#include "platform/SocketAddress.h"
#include "platform/Streams.h"

namespace {

// Live socket components: the first starts the socket layer, the last ends it.
int SocketCount = 0;

constexpr long SelectMask = FD_READ | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE; // 0x3D

// The socket layer version asked for at start-up: 1.1.
constexpr uint16_t AskedVersion = 0x0101;

// Room for a host lookup's addresses.
constexpr size_t HostEntBufferSize = 1024;

// Makes room for the length the peer announced (BytesTotal), so a large body is not copied
// again each time it outgrows its text. Only a hint: the capture still reads to the end.
void ReserveFor(std::string& text, int maxLength, int64_t announced) {
    constexpr int64_t largestHint = 1 << 30;
    int64_t want = std::min(announced, largestHint);
    if (maxLength >= 0) want = std::min<int64_t>(want, maxLength);
    if (want <= 0) return;
    try {
        text.reserve(static_cast<size_t>(want));
    } catch (const std::bad_alloc&) {
        // Growing chunk by chunk still works.
    }
}

// Offers the untouched room of a large text to transparent huge pages: filling a body of
// hundreds of megabytes then costs hundreds of page faults instead of tens of thousands.
// Only whole pages inside the text's own allocation are advised; a refusal changes nothing.
void AdviseHugePages(std::string& text) {
    constexpr size_t hugePage = size_t{2} << 20;
    if (text.capacity() - text.size() < 2 * hugePage) return;
    AdviseHugePageRange(text.data() + text.size(), text.data() + text.capacity());
}

// Appends a chunk, growing the text as the library would (doubling) but advising the new
// room first.
void AppendChunk(std::string& text, const char* chunk, size_t n) {
    if (n > text.capacity() - text.size()) {
        text.reserve(std::max(2 * text.capacity(), text.size() + n));
        AdviseHugePages(text);
    }
    text.append(chunk, n);
}

void Add(int64_t& counter, int n) {
    counter += n;
}

// A canceled operation ends in its own abort; the next one starts clean.
void ThrowIfCanceled(VOzararivu& s, const char* text) {
    if (!s.Canceled) return;
    s.Canceled = false;
    throw EAbortError(text);
}

// Sends length bytes, waiting while the socket can take no more, and calls sent(n) after each
// packet that went out. Stops early when canceled or when the socket takes nothing.
template <class Sent> void SendAll(VOzararivu& s, const char* bytes, size_t length, Sent sent) {
    size_t remaining = length;
    do {
        int n = s.SocketSend(bytes + (length - remaining), static_cast<int>(remaining));
        if (n == 0) break;
        if (n < 0) {
            s.CheckSocketError(WSAEWOULDBLOCK);
            WaitAndProcessMessages(); // until the socket can take more
            continue;
        }
        remaining -= static_cast<size_t>(n);
        sent(n);
    } while (remaining > 0 && !s.Canceled);
}

// Receives while more() holds, until the peer closes or the socket is replaced, handing each
// chunk to store; every chunk re-arms the time-out.
template <class More, class Store> void ReceiveWhile(VOzararivu& s, More more, Store store) {
    while (!s.Canceled && more()) {
        int n = s.SocketRecv(s.IOBuffer.data(), VOzararivu::IOBufferSize, 0);
        if (n == 0) break;
        if (n > 0) {
            store(s.IOBuffer.data(), n);
            Add(s.BytesRecvd, n);
            if (s.OnPacketRecvd) s.OnPacketRecvd(&s);
            s.TimerOn();
            ProcessMessages();
            continue;
        }
        s.LastError = WSAGetLastError();
        if (s.LastError == WSAENOTCONN) break;
        s.CheckSocketError(WSAEWOULDBLOCK);
        WaitAndProcessMessages();
    }
}

} // namespace

VOzararivu::VOzararivu() {
    ReportStatus(slTrace, sCreate);
    window_ =
        std::make_unique<TMessageTarget>([this](unsigned msg, uintptr_t wParam, intptr_t lParam) {
            if (msg >= SockMsgSelect) HandleSocketMessage(msg, wParam, lParam);
            return intptr_t{0};
        });
    WindowHandle = window_->Handle();
    Proxy.clear();
    HostEntBuffer.assign(HostEntBufferSize, 0);
    Timer = std::make_unique<TThreadTimer>();
    Timer->SetEnabled(false);
    Timer->SetOnTimer([this](TThreadTimer*) { TimerFired(); });
    TimeOut = 0;
    Canceled = Destroying = Connected = false;
    InitWinsock();
}

VOzararivu::~VOzararivu() {
    ReportStatus(slTrace, sDestroy);
    VOzararivu::Abort();
    Cancel();
    WinsockInfo.Clear();
    Timer.reset();
    HostEntBuffer.clear();
    if (lookupTask_) WSACancelAsyncRequest(lookupTask_);
    window_.reset();
    Destroying = true;
    try {
        RequestCloseSocket();
    } catch (...) {
        // Nothing to report a failed close to once the object is going away.
    }
    if (--SocketCount == 0) WSACleanup();
}

// --- Status and errors ---------------------------------------------------------------

void VOzararivu::ReportStatus(int Level, std::string_view Text) {
    if (ReportLevel < Level) return;
    try {
        StatusText = Text;
        if (!Destroying && OnStatus) OnStatus(this, StatusText);
    } catch (...) {
        // A status handler must not break the operation it reports on.
    }
}

void VOzararivu::LookupErrorMessage(int Code, std::string& Message) {
    ReportStatus(slTrace, sLookingUpErrorMessage);
    Message.clear();
    if (Code == 0) return;
    for (const auto& row : SockErrorTexts) {
        if (row.Code == 0) break;
        if (row.Code == Code) {
            Message = std::to_string(Code) + ":" + row.Text;
            return;
        }
    }
    Message = sUnknownError + std::to_string(Code);
}

void VOzararivu::CheckSocketError(int IgnoredCode, std::string& Message) {
    LastError = WSAGetLastError();
    if (LastError != IgnoredCode && LastError > WSABASEERR) {
        LookupErrorMessage(LastError, Message);
        if (OnSocketError) OnSocketError(this, static_cast<uint16_t>(LastError), Message);
        throw ESockError(Message);
    }
    Message.clear();
}

void VOzararivu::CheckSocketError(int IgnoredCode) {
    std::string message;
    CheckSocketError(IgnoredCode, message);
}

// --- Start-up, sockets, notifications ------------------------------------------------

void VOzararivu::OpenSocket(bool withLinger) {
    SocketHandle = SockCreate(SOCK_STREAM, withLinger ? IPPROTO_TCP : 0);
    if (SocketHandle == INVALID_SOCKET) {
        CheckSocketError(WSAEWOULDBLOCK);
        return;
    }
    if (withLinger) {
        // Closing resets the connection at once instead of lingering over unsent data.
        linger l{1, 0};
        SockSetOption(SocketHandle, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    if (WSAAsyncSelect(SocketHandle, WindowHandle, SockMsgSelect, SelectMask) == SOCKET_ERROR)
        CheckSocketError(WSAEWOULDBLOCK);
}

// The first component starts the socket layer and records what it reports.
void VOzararivu::StartWinsock() {
    WSAStartup(AskedVersion, WsaData);
    auto version = [](uint16_t v) {
        return std::to_string(v >> 8) + "." + std::to_string(v & 0xFF); // major.minor bytes
    };
    WinsockInfo.Add("Version= " + version(WsaData.wVersion));
    WinsockInfo.Add("High Version= " + version(WsaData.wHighVersion));
    WinsockInfo.Add("Description= " + WsaData.szDescription);
    WinsockInfo.Add("System= " + WsaData.szSystemStatus);
    WinsockInfo.Add("Max Sockets= " + std::to_string(WsaData.iMaxSockets));
    WinsockInfo.Add("Max Udp pack size= " + std::to_string(WsaData.iMaxUdpDg));
}

void VOzararivu::InitWinsock() {
    ReportStatus(slTrace, sInitializingWinsock);
    const bool first = SocketCount++ == 0;
    try {
        if (first) StartWinsock();
        OpenSocket(true);
    } catch (const std::exception& e) {
        // Raised from the constructor: no destructor will give the count back.
        if (--SocketCount == 0) WSACleanup();
        throw ESockError(std::string(sWinsockInitFailed) + ": " + e.what());
    }
}

void VOzararivu::HandleSocketMessage(unsigned Msg, uintptr_t WParam, intptr_t LParam) {
    LastEventOk = HiWord(LParam) == 0;
    try {
        if (Msg == SockMsgSelect) {
            switch (LoWord(LParam)) {
            case FD_READ:
                if (OnDataReady) OnDataReady(this);
                break;
            case FD_ACCEPT:
                Connected = true;
                WaitDone = true; // ends the wait of Accept
                if (OnAcceptReady) OnAcceptReady(this);
                break;
            case FD_CONNECT:
                CloseError = HiWord(LParam);
                if (LastEventOk) {
                    Connected = true;
                    if (OnConnect) OnConnect(this);
                }
                break;
            case FD_CLOSE:
                CloseError = HiWord(LParam);
                // Unread data stays readable; the readers meet the end when it is drained.
                // Over TLS they must read the end itself, to tell a clean one from a cut.
                if (!tls_ && !DataAvailable()) RequestCloseSocket();
                break;
            default:
                break;
            }
        } else if (Msg == SockMsgLookup && WParam == lookupTask_) {
            lookupTask_ = 0;
            WaitDone = true;
        }
    } catch (...) {
        // Handlers run inside message dispatch; their failures end there.
    }
}

bool VOzararivu::DataAvailable() {
    ReportStatus(slTrace, sDataAvailable);
    if (tls_ && tls_->Pending()) return true;
    char c;
    return SockRecv(SocketHandle, &c, 1, MSG_PEEK) > 0;
}

int VOzararivu::SocketRecv(void* Buffer, int Length, int Flags) {
    if (tls_) return tls_->Recv(Buffer, Length, (Flags & MSG_PEEK) != 0);
    return SockRecv(SocketHandle, Buffer, Length, Flags);
}

int VOzararivu::SocketSend(const void* Buffer, int Length) {
    if (tls_) return tls_->Send(Buffer, Length);
    return SockSend(SocketHandle, Buffer, Length, 0);
}

// --- Connection ----------------------------------------------------------------------

void VOzararivu::ResolveHost() {
    ReportStatus(slTrace, sResolveHost);
    const std::string& name = Proxy.empty() ? Host : Proxy;
    in_addr_t numeric = inet_addr(name.c_str());
    if (numeric != INADDR_NONE) {
        RemoteAddr.sin_addr.s_addr = numeric;
        return;
    }
    RemoteAddr.sin_addr.s_addr = 0;
    ArmTimer(ConnectTimeOut != 0 ? ConnectTimeOut : TimeOut);
    WaitDone = false;
    {
        const auto timerOff = ScopeExit([this] { TimerOff(); });
        lookupTask_ = WSAAsyncGetHostByName(WindowHandle, SockMsgLookup, name, HostEntBuffer.data(),
                                            static_cast<int>(HostEntBuffer.size()));
        if (lookupTask_ == 0) {
            LastEventOk = false;
            WaitDone = true;
        }
        while (!WaitDone && !TimedOut && !Canceled)
            WaitAndProcessMessages();
    }
    if (lookupTask_ != 0) {
        WSACancelAsyncRequest(lookupTask_);
        lookupTask_ = 0;
    }
    if (TimedOut) throw ESockTimeout(sHostLookupTimedOut, TSockStep::HostLookup);
    if (Canceled) throw ESockCancelled(sHostLookupCanceled);
    if (!LastEventOk) throw EHostNotFound(sHostLookupFailed);
    THostEntBuffer entry;
    std::memcpy(&entry, HostEntBuffer.data(), sizeof entry);
    if (entry.AddressCount > 0) RemoteAddr.sin_addr.s_addr = entry.Addresses[0];
    if (OnHostResolved) OnHostResolved(this);
}

void VOzararivu::Connect() {
    ReportStatus(slTrace, sConnecting);
    Canceled = false;
    CloseError = 0;
    if (Connected) throw ESockError(sAlreadyConnected);
    const uint16_t port = static_cast<uint16_t>(Proxy.empty() ? Port : ProxyPort);
    sockaddr_in6 remote6{};
    const bool ipv6 =
        inet_pton(AF_INET6, (Proxy.empty() ? Host : Proxy).c_str(), &remote6.sin6_addr) == 1;
    if (ipv6) {
        OpenSocket6();
        remote6.sin6_family = AF_INET6;
        remote6.sin6_port = htons(port);
    } else {
        ResolveRemote();
        RemoteAddr.sin_family = AF_INET;
        RemoteAddr.sin_port = htons(port);
    }
    WaitDone = false;
    LastEventOk = true;
    const int connected = ipv6 ? SockConnect(SocketHandle, &remote6, sizeof remote6)
                               : SockConnect(SocketHandle, &RemoteAddr, sizeof RemoteAddr);
    if (connected == SOCKET_ERROR) CheckSocketError(WSAEWOULDBLOCK);
    AwaitConnection();
    if (UseTLS) StartTls();
}

// The socket made ahead is an IPv4 one; an IPv6 address needs its own.
void VOzararivu::OpenSocket6() {
    SockClose(SocketHandle);
    SocketHandle = SockCreate6(SOCK_STREAM, 0);
    if (SocketHandle == INVALID_SOCKET ||
        WSAAsyncSelect(SocketHandle, WindowHandle, SockMsgSelect, SelectMask) == SOCKET_ERROR)
        CheckSocketError(WSAEWOULDBLOCK);
}

// Resolves into RemoteAddr. A lookup without an address is offered once to OnInvalidHost,
// which may name another host and ask for one more try.
void VOzararivu::ResolveRemote() {
    for (int retry = 0;; ++retry) {
        try {
            ResolveHost();
        } catch (const EHostNotFound&) {
            // The address stays 0: OnInvalidHost's turn.
        }
        if (RemoteAddr.sin_addr.s_addr != 0) return;
        bool handled = false;
        if (retry == 0 && OnInvalidHost) OnInvalidHost(handled);
        if (!handled) throw EHostNotFound(sNullRemoteAddress);
    }
}

// Waits for the connect's notification. A wait that ends without a connection fires
// OnConnectionFailed and raises; a time-out is named before the cancel it causes.
void VOzararivu::AwaitConnection() {
    ArmTimer(ConnectTimeOut != 0 ? ConnectTimeOut : TimeOut);
    {
        const auto timerOff = ScopeExit([this] { TimerOff(); });
        while (!Connected && !TimedOut && !Canceled && LastEventOk)
            WaitAndProcessMessages();
    }
    if (!TimedOut && !Canceled && LastEventOk) return;
    if (OnConnectionFailed) OnConnectionFailed(this);
    if (TimedOut) throw ESockTimeout(sConnectionTimedOut, TSockStep::Connect);
    if (Canceled) throw ESockCancelled(sConnectionCanceled);
    throw EConnectFailed(sConnectionFailed, CloseError);
}

// The handshake on the new connection, bounded by TimeOut of silence like any transfer.
void VOzararivu::StartTls() {
    try {
        tls_ = std::make_unique<TTlsConnection>(SocketHandle, Host, CAFile);
        TimerOn();
        const auto timerOff = ScopeExit([this] { TimerOff(); });
        while (!tls_->Handshake()) {
            if (Canceled || TimedOut) break;
            WaitAndProcessMessages();
            if (Canceled || TimedOut) break;
        }
    } catch (...) {
        // Any failure of the handshake leaves a socket no one can use: closed, then passed on.
        RequestCloseSocket();
        throw;
    }
    if (TimedOut || Canceled) {
        const bool timedOut = TimedOut;
        RequestCloseSocket();
        if (timedOut) throw ESockTimeout(sTlsHandshakeTimedOut, TSockStep::TlsHandshake);
        throw ESockCancelled(sConnectionCanceled);
    }
}

void VOzararivu::Disconnect() {
    ReportStatus(slTrace, sDisconnecting);
    RequestCloseSocket();
}

void VOzararivu::RequestCloseSocket() {
    ReportStatus(slTransfer, sRequestCloseSocket);
    Connected = false;
    if (tls_) {
        tls_->Shutdown();
        tls_.reset();
    }
    if (SocketHandle == INVALID_SOCKET) return;
    int closed = SockClose(SocketHandle);
    SocketHandle = INVALID_SOCKET; // the descriptor is released even when close reports a failure
    if (closed == SOCKET_ERROR) {
        CheckSocketError(WSAEWOULDBLOCK);
        return;
    }
    if (!Destroying && OnDisconnect) OnDisconnect(this);
    if (!Destroying) OpenSocket(false);
}

int VOzararivu::Accept() {
    ReportStatus(slTransfer, sAccepting);
    while (!WaitDone && !Canceled)
        WaitAndProcessMessages();
    if (Canceled) throw ESockCancelled(sAcceptingCanceled);
    if (!LastEventOk) throw ESockError(sErrorCreatingDataConnection);
    WaitDone = false;
    sockaddr_in peer{};
    unsigned len = sizeof peer;
    int data = SockAccept(SocketHandle, &peer, &len);
    if (data == INVALID_SOCKET) {
        CheckSocketError(WSAEWOULDBLOCK);
        return INVALID_SOCKET;
    }
    WSAAsyncSelect(data, WindowHandle, SockMsgSelect, SelectMask);
    RemoteAddr = peer;
    ThrowIfCanceled(*this, sSendAborted);
    return data;
}

void VOzararivu::Abort() {
    ReportStatus(slTrace, sAbort);
    Cancel();
}

void VOzararivu::Cancel() {
    ReportStatus(slTrace, sCanceling);
    Canceled = true;
}

// --- Time-out ------------------------------------------------------------------------

void VOzararivu::TimerOn() {
    ArmTimer(TimeOut);
}

void VOzararivu::ArmTimer(int32_t ms) {
    ReportStatus(slTrace, sTimerOn);
    TimedOut = false;
    if (ms < 0) throw ERangeError();
    Timer->SetInterval(static_cast<uint32_t>(ms));
    // Re-arming measures the time-out from now, also while the timer already runs.
    Timer->SetEnabled(false);
    Timer->SetEnabled(true);
}

void VOzararivu::TimerOff() {
    ReportStatus(slTrace, sTimerOff);
    if (Timer) Timer->SetEnabled(false);
}

void VOzararivu::TimerFired() {
    ReportStatus(slTrace, sTimerTriggered);
    TimerOff();
    TimedOut = true;
    WaitDone = true;
    Abort();
}

// --- Transfers -----------------------------------------------------------------------

void VOzararivu::SendBuffer(const void* Buffer, uint16_t Length) {
    ReportStatus(slTransfer, sSendingBuffer);
    TimerOn();
    {
        const auto timerOff = ScopeExit([this] { TimerOff(); });
        if (!Canceled) {
            const char* bytes = static_cast<const char*>(Buffer);
            size_t length = Length;
            if (length == 0) {
                length = strnlen(bytes, size_t{UINT16_MAX} + 1);
                if (length > UINT16_MAX) throw ERangeError();
            }
            SendAll(*this, bytes, length, [](int) {});
        }
    }
    ThrowIfCanceled(*this, sSendAborted);
}

void VOzararivu::Write(const std::string& Text) {
    ReportStatus(slTrace, sWrite);
    if (Text.size() >= static_cast<size_t>(IOBufferSize)) throw ERangeError();
    std::memcpy(IOBuffer.data(), Text.data(), Text.size());
    IOBuffer[Text.size()] = '\0';
    SendBuffer(IOBuffer.data(), 0);
}

void VOzararivu::Writeln(const std::string& Text) {
    ReportStatus(slTrace, sWriteln);
    Write(Text + "\r\n");
}

std::string VOzararivu::ReadLn() {
    ReportStatus(slTrace, sReadLn);
    size_t consumed = 0;
    std::string result;
    TimerOn();
    const auto timerOff = ScopeExit([this] { TimerOff(); });
    while (!Canceled) {
        if (consumed >= static_cast<size_t>(IOBufferSize)) throw ERangeError();
        char* area = IOBuffer.data() + consumed;
        int n = SocketRecv(area, static_cast<int>(IOBufferSize - consumed), MSG_PEEK);
        if (n == 0) return {};
        if (n > 0) {
            // The bytes before consumed were taken already and hold no LF.
            auto* lf = static_cast<char*>(std::memchr(area, '\n', static_cast<size_t>(n)));
            size_t take = lf ? static_cast<size_t>(lf - area) + 1 : static_cast<size_t>(n);
            result.resize(consumed + take);
            int got = SocketRecv(result.data() + consumed, static_cast<int>(take), 0);
            if (got < 0) {
                result.resize(consumed);
                CheckSocketError(WSAEWOULDBLOCK);
                got = 0;
            }
            consumed += static_cast<size_t>(got);
            result.resize(consumed);
            if (lf && static_cast<size_t>(got) == take) return result;
            ProcessMessages();
            continue;
        }
        LastError = WSAGetLastError();
        if (LastError == WSAENOTCONN) return {}; // the socket was closed and replaced
        CheckSocketError(WSAEWOULDBLOCK);
        WaitAndProcessMessages();
    }
    Canceled = false;
    throw EAbortError(sReadlnAborted);
}

std::string VOzararivu::Transaction(const std::string& Command) {
    ReportStatus(slTrace, sTransaction);
    ReplyCode = 0;
    Writeln(Command);
    std::string reply = ReadLn();
    LastReply = reply;
    if (!reply.empty()) {
        ReportStatus(slReply, reply);
        constexpr size_t mostDigits = 10;
        size_t digits = 0;
        while (digits < mostDigits && digits < reply.size() && reply[digits] >= '0' &&
               reply[digits] <= '9')
            ++digits;
        if (digits > 0) {
            long long code = std::stoll(reply.substr(0, digits));
            if (code > INT16_MAX) throw ERangeError();
            ReplyCode = static_cast<int16_t>(code);
        }
    }
    return LastReply;
}

void VOzararivu::SendFile(const std::string& FileName) {
    ReportStatus(slTrace, sSendFile);
    TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    const int64_t size = file.Size();
    while (file.Position() != size && !Canceled) {
        int64_t a = file.Read(IOBuffer.data(), IOBufferSize);
        if (a <= 0) break; // the file shrank under us: nothing more to send
        SendAll(*this, IOBuffer.data(), static_cast<size_t>(a), [this](int n) {
            Add(BytesSent, n);
            if (OnPacketSent) OnPacketSent(this);
            ProcessMessages();
        });
    }
    ThrowIfCanceled(*this, sSendAborted);
}

void VOzararivu::CaptureFile(const std::string& FileName) {
    ReportStatus(slTrace, sCaptureFile);
    BytesRecvd = 0;
    TimerOn();
    {
        const auto timerOff = ScopeExit([this] { TimerOff(); });
        TFileStream file(FileName, fmCreate);
        ReceiveWhile(
            *this, [] { return true; },
            [&](const char* chunk, int n) { file.WriteBuffer(chunk, n); });
    }
    ThrowIfCanceled(*this, sCaptureAborted);
}

void VOzararivu::CaptureString(std::string& Text, int MaxLength) {
    ReportStatus(slTrace, sCaptureString);
    Text.clear();
    BytesRecvd = 0;
    ReserveFor(Text, MaxLength, BytesTotal);
    AdviseHugePages(Text);
    TimerOn();
    {
        const auto timerOff = ScopeExit([this] { TimerOff(); });
        ReceiveWhile(
            *this,
            [&] {
                return MaxLength == -1 || Text.size() < static_cast<size_t>(std::max(MaxLength, 0));
            },
            [&](const char* chunk, int n) { AppendChunk(Text, chunk, static_cast<size_t>(n)); });
    }
    // An announced length that the peer did not send leaves no idle room behind.
    constexpr size_t tolerableIdleRoom = size_t{1} << 20;
    if (Text.capacity() > 2 * Text.size() + tolerableIdleRoom) Text.shrink_to_fit();
    ThrowIfCanceled(*this, sCaptureAborted);
}
